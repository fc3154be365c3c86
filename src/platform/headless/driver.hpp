#pragma once

#include "platform/headless/headless_host.hpp"
#include "platform/headless/line_writer.hpp"
#include "platform/headless/main_queue.hpp"
#include "platform/page_calls.hpp"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::platform::headless {

// Settings that only the driver takes, for tests and automation; the window build reads none of them.
struct DriverOptions {
    std::vector<std::filesystem::path> locate_roots; // --locate-roots; empty: the desktop's search roots
    std::optional<std::string> update_origin; // where the update manifest is read; no updates without it
    std::optional<std::string> update_key;    // base64 minisign public-key file that packages must match
    std::optional<std::string> install_path;  // the program file an update replaces
    std::optional<std::uint64_t> update_time_limit_seconds; // of each update request
    std::optional<std::uint64_t> update_package_limit_bytes;
    std::optional<std::uint64_t> media_deadline_ms; // every deadline of the media server's connections
};

// Reads the driver's options into `options`: an exit code when the driver should end at once (help,
// a wrong option), nothing to go on.
std::optional<int> check_options(std::span<char* const> args, DriverOptions& options);

// The whole command surface over JSON lines: one request per input line, answers, events and window
// actions as output lines on `out_fd`. Everything but the reader thread runs on the calling thread,
// which is the driver's main thread.
class Driver {
public:
    explicit Driver(int out_fd);

    Host& host() { return host_; }

    // Reads requests until input ends, handing each call to `calls` as the main window on the site;
    // returns the exit code once every call has answered.
    int run(std::istream& in, PageCallHandler calls);

private:
    void handle_line_safely(std::string_view line) noexcept;
    void write_error_safely(std::string const& text) noexcept;
    void handle_line(std::string_view line);
    void answer_dialog(core::Json const& request);
    void select_tray_item(core::Json const& request);

    MainQueue main_;
    LineWriter out_;
    HeadlessHost host_;
    PageCallHandler calls_;
    bool input_ended_ = false;
    int running_ = 0; // calls that have not answered yet
};

} // namespace varnello::platform::headless
