#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnello::files {

// The folder made on demand, with any missing parents.
core::Result<std::filesystem::path> resolve_in_app_data(std::filesystem::path const& app_data,
                                                        std::string_view file_name);

// Replaces `path` whole or not at all: writes "<name>.tmp" beside it, flushes it to disk, renames
// it over `path` and flushes the folder so that the rename itself survives a crash. Writers of the same path
// take turns, so two writes never share the temporary file. A failed write leaves the old file in place.
core::Result<void> write_file_safely(std::filesystem::path const& path, std::string_view bytes);
// The same through a temporary file of the caller's choosing, in the same folder as `path`.
core::Result<void> write_file_safely(std::filesystem::path const& path, std::string_view bytes,
                                     std::filesystem::path const& temporary);

// The whole content of a regular file of at most `max_bytes`; nothing when it is missing, not a
// regular file (a fifo would block the reader), larger, or unreadable.
std::optional<std::string> read_small_file(std::filesystem::path const& path, std::size_t max_bytes);

} // namespace varnello::files
