#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnello::core {

// Replaces `path` whole or not at all: writes a temporary file of its own beside it (a unique name,
// so writers in this or another process never rename each other's halves into place), flushes it to
// disk, renames it over `path` and flushes the folder so that the rename itself survives a crash. A
// failed write leaves the old file in place and no temporary file behind.
Result<void> write_file_safely(std::filesystem::path const& path, std::string_view bytes);
// The same through a temporary file of the caller's choosing, in the same folder as `path`. Writers
// of the same path in this process take turns.
Result<void> write_file_safely(std::filesystem::path const& path, std::string_view bytes,
                               std::filesystem::path const& temporary);

// The whole content of a regular file of at most `max_bytes`; nothing when it is missing, not a
// regular file (a fifo would block the reader), larger, or unreadable.
std::optional<std::string> read_small_file(std::filesystem::path const& path, std::size_t max_bytes);

} // namespace varnello::core
