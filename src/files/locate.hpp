#pragma once

#include "core/answer.hpp"
#include "core/cancel_token.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::core {
struct Live;
class Runtime;
} // namespace varnello::core

namespace varnello::platform {
class Host;
}

namespace varnello::files {

// A clip to find again: where it was, its file name and its length.
struct LocateWant {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
};

struct LocateProgress {
    std::uint64_t dirs = 0;  // folders visited, each root included
    std::uint64_t found = 0; // searched wants with a candidate
    std::uint64_t of = 0;    // wants searched
};

struct LocateLimits {
    std::uint64_t max_depth = 14; // levels below a root, which is level 0
    std::size_t max_candidates = 8;
    std::chrono::steady_clock::duration time_limit = std::chrono::seconds{180};
    std::chrono::steady_clock::duration event_gap = std::chrono::milliseconds{300};
};

// A want as the page sends it: {path, name, size} or [path, name, size], already checked.
LocateWant locate_want_from(core::Json const& value);

// The name a want is searched by and a file is matched by: white space trimmed from both ends
// (for wants), then lower-cased by the full Unicode rules. Invalid UTF-8 counts as U+FFFD.
std::string search_key(std::string_view name, bool trim);

// For each want its candidate paths: the recorded path when the file is still there with its size,
// else files of that name and size met while walking `roots` in order. Stops when every searched want
// has a candidate, on `cancel`, or after the time limit. Reports progress before, during (at most
// once per event gap) and after the walk. Runs where it is called.
std::vector<std::vector<std::string>> locate(std::vector<LocateWant> const& wants,
                                             std::vector<std::filesystem::path> const& roots,
                                             core::CancelToken const& cancel,
                                             std::function<void(LocateProgress const&)> const& report,
                                             LocateLimits const& limits = {});

// locate() on the runtime's pool for long jobs, registered as "locate" so that vn_abort stops it; progress
// goes to the page as vn-locate events. No roots means the desktop's search roots.
asio::awaitable<core::Result<core::Answer>> vn_locate(core::Live& live, core::Runtime& runtime,
                                                      platform::Host& host, std::vector<LocateWant> wants,
                                                      std::vector<std::filesystem::path> roots);

} // namespace varnello::files
