#pragma once

#include "core/async_mutex.hpp"
#include "core/error.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace varnello::core {
struct Live;
class Runtime;
} // namespace varnello::core

namespace varnello::platform {
class Host;
}

namespace varnello::system {

// One GET of the update facility.
struct FetchRequest {
    std::string url;
    std::string accept;                     // the Accept header
    std::uint64_t limit_bytes = 0;          // a longer body fails the request
    std::chrono::milliseconds time_limit{}; // for the whole request, connecting included; 0: none
};

// Takes the body of a successful answer chunk by chunk; a failure stops the request.
using BodySink = std::function<asio::awaitable<core::Result<void>>(std::span<char const> chunk)>;

// Fetches with GET and answers the status. A network failure, a body over the limit, the time
// running out or a failure of the sink is an error; only a 2xx answer's body goes to the sink.
using Fetch = std::function<asio::awaitable<core::Result<long>>(FetchRequest request, BodySink sink)>;

// Where the release manifest lives under the site origin.
inline constexpr std::string_view ManifestPath = "/transfers/desktop/latest.json";
// A manifest names a version, notes and links: anything longer is not one.
inline constexpr std::uint64_t ManifestLimitBytes = 16 * 1024;

struct UpdateConfig {
    std::string endpoint;               // the release manifest's URL; empty: no checks
    std::string public_key;             // base64 of the minisign public-key file that signs packages
    std::filesystem::path install_path; // the program file an update replaces; empty: no installs
    std::string running_version;
    std::uint64_t package_limit_bytes = 0; // a longer package is refused
    // The update's requests are not transfers the page can cancel; a stalled peer must end them.
    std::chrono::milliseconds manifest_time_limit = std::chrono::minutes{1};
    std::chrono::milliseconds package_time_limit = std::chrono::minutes{30};
    bool self_update = true; // off where a package manager owns the program file and brings updates
};

// This build's configuration: the site's manifest, the build's key and package limit, the running
// executable.
UpdateConfig default_update_config();

enum class CheckState { Current, Ready, Failed };

struct CheckOutcome {
    CheckState state = CheckState::Failed;
    std::string version; // the offered version when ready, else empty
};

std::string_view state_name(CheckState state);

using Clock = std::chrono::steady_clock;

// Checks for, fetches, verifies and installs updates, announces them and restarts into them. Shared
// by its running tasks (make it with std::make_shared); safe from any thread. `update` and
// `update_later` of Live hold what is known; the update lock lets one check run at a time.
class Updater : public std::enable_shared_from_this<Updater> {
public:
    Updater(core::Live& live, platform::Host& host, core::Runtime& runtime, std::filesystem::path app_data,
            UpdateConfig config, Fetch fetch);

    // Called after an update is announced, so the tray can show its item.
    void set_tray_refresh(std::function<void()> refresh);

    // The background loop: a check right away (with the start instant), then every 30 minutes while
    // no update is known.
    void start_background_loop();

    // One check. `started` is the start instant when this is the background loop's first check.
    asio::awaitable<CheckOutcome> check(std::optional<Clock::time_point> started);

    // Starts a check whose outcome goes to the page as vn-update-checked.
    void check_for_page();

    // Restarts into the installed update. Asked for once; later requests are dropped.
    void apply_now();

    // Runs on every tick of the progress loop: applies a deferred update once nothing is busy.
    void idle_tick();

private:
    // Nothing for "no newer version", the installed release's version and notes otherwise.
    struct Installed {
        std::string version;
        std::string notes;
    };
    asio::awaitable<core::Result<std::optional<Installed>>> fetch_and_install();
    void announce(Installed const& installed);
    void refresh_tray();

    core::Live& live_;
    platform::Host& host_;
    core::Runtime& runtime_;
    std::filesystem::path app_data_;
    UpdateConfig config_;
    Fetch fetch_;
    core::AsyncMutex lock_;
    std::atomic<bool> restarting_ = false;

    std::mutex refresh_mutex_; // guards refresh_
    std::function<void()> refresh_;
};

} // namespace varnello::system
