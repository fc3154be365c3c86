#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnello::shell {

// What a start of the window program was asked for on its command line.
struct LaunchOptions {
    std::vector<std::string> args; // the program path, then the files and links it opens
    // Options this program doesn't know. They stay among `args` too, as a running instance that a
    // later start hands them to ignores them; a first start refuses them (unknown_option_text).
    std::vector<std::string> unknown;
    // A developer's run of another site (builds with developer options only).
    std::optional<std::string> site_origin;   // "https://localhost:5173", no trailing slash
    std::optional<std::string> start_path;    // the path and query the window opens first
    std::optional<std::string> update_origin; // where a developer's run checks for updates; none without
    bool automation = false;                  // the window may be driven over WebDriver
};

// A start that ends at once: its exit status and what it prints on standard output or error.
struct LaunchExit {
    int status = 0;
    std::string out;
    std::string err;
};

// Reads the command line (program path first). Files and links pass as they are; "--" ends the
// options, so a file named "-x" can be opened as "-- -x". A developer option without its value, or
// with a wrong one, ends the start with a short usage and status 2. The developer options exist only
// when `developer_options` is set.
std::variant<LaunchOptions, LaunchExit> read_launch_options(std::span<std::string const> args,
                                                            bool developer_options);

// What a first start given an option it doesn't know says on standard error before it ends with 2.
std::string unknown_option_text(std::string_view option);

} // namespace varnello::shell
