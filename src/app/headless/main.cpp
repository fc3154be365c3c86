#include "app/services.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/headless/driver.hpp"
#include "platform/headless/parent_watch.hpp"

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <span>

using namespace varnello;

namespace {

// The driver never replaces itself: without an origin it checks nowhere, without a path it installs
// nowhere.
system::UpdateConfig update_config(platform::headless::DriverOptions const& options) {
    system::UpdateConfig config = system::default_update_config();
    config.endpoint = options.update_origin ? *options.update_origin + std::string{system::ManifestPath} : "";
    if (options.update_key)
        config.public_key = *options.update_key;
    config.install_path = options.install_path.value_or("");
    if (options.update_time_limit_seconds) {
        // A day is beyond any use and keeps the milliseconds far from overflowing.
        config.manifest_time_limit =
            std::chrono::seconds{std::min<std::uint64_t>(*options.update_time_limit_seconds, 86'400)};
        config.package_time_limit = config.manifest_time_limit;
    }
    if (options.update_package_limit_bytes)
        config.package_limit_bytes = *options.update_package_limit_bytes;
    return config;
}

} // namespace

int main(int argc, char** argv) {
    // A reader that goes away must not kill the driver in the middle of a command.
    std::signal(SIGPIPE, SIG_IGN);
    platform::headless::end_with_parent();
    platform::raise_descriptor_limit();
    try {
        std::span<char* const> const args{argv, static_cast<std::size_t>(argc)};
        platform::headless::DriverOptions options;
        if (auto const code = platform::headless::check_options(args, options))
            return *code;
        platform::headless::Driver driver{STDOUT_FILENO};
        // Declared after the driver, so its runtime stops before the driver's host goes away.
        app::Services services{driver.host(), update_config(options)};
        services.context.locate_roots = std::move(options.locate_roots);
        if (options.media_deadline_ms) {
            // A day is beyond any use and keeps the deadline's clock arithmetic from overflowing.
            std::chrono::milliseconds const deadline{
                std::min<std::uint64_t>(*options.media_deadline_ms, 86'400'000)};
            services.media_limits.first_byte = services.media_limits.handshake = deadline;
            services.media_limits.head = services.media_limits.stalled_write = deadline;
        }
        services.start_before_window();
        if (auto const started = services.start_after_window({}); !started) {
            std::cerr << "varnello-headless: " << started.error().text() << "\n";
            return 1;
        }
        return driver.run(std::cin, services.page_calls());
    } catch (std::exception const& e) {
        std::cerr << "varnello-headless: " << e.what() << "\n";
        return 1;
    }
}
