#pragma once

#include "core/error.hpp"
#include "core/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnello::transfer {

// Blocking file steps shared by the upload and read commands, with their failure texts.

// Opens only a regular file, without waiting on a FIFO or device. Fails with "couldn't open <path>:
// <system text>", or "... not a regular file".
core::Result<core::UniqueFd> open_for_reading(std::string const& path);

// Positions the file at `offset`; fails with the system text alone.
core::Result<void> seek_to(int fd, std::uint64_t offset);

// Replaces `out` with exactly `count` bytes read at `at`. Fails with "couldn't read <path>: <system
// text>", where a file that ends first gives "early eof".
core::Result<void> read_exact(int fd, std::uint64_t at, std::size_t count, std::string& out,
                              std::string const& path);

} // namespace varnello::transfer
