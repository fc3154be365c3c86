#pragma once

#include "core/answer.hpp"
#include "core/cancel_token.hpp"
#include "core/error.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnello::core {
class Runtime;
}

namespace varnello::files {

// The StatEntry list for `paths` as JSON text: each file given, and every file in the trees of the
// folders given, down to `depth` levels (no limit without one). Runs where it is called; fails with
// the path text and the system's text when a given path can't be read, and with "cancelled" once
// `stop` is set.
core::Result<std::string> stat_paths(std::vector<std::string> const& paths,
                                     std::optional<std::uint64_t> depth, core::CancelToken const& stop = {});

// stat_paths on the runtime's pool for long jobs, stopped when the runtime stops.
asio::awaitable<core::Result<core::Answer>> vn_stat(core::Runtime& runtime, std::vector<std::string> paths,
                                                    std::optional<std::uint64_t> depth);

// True where the path leads, through links, to a regular file.
bool is_regular_file(std::string const& path);

core::Result<core::Answer> vn_exists(std::vector<std::string> const& paths);

} // namespace varnello::files
