#pragma once

#include "core/error.hpp"
#include "core/open_file.hpp"

#include <functional>
#include <optional>
#include <string>

namespace varnello::files {

// Puts new content at `path` so that a failure never leaves a damaged file behind: `fill` writes
// into a temporary file beside the target, which then replaces it by a rename. An existing file
// keeps its permission bits; a link is followed to the file it names. Where no temporary file can
// be made beside it (a folder the user may not write in), the target is written in place.
// When the target turns out to be the file `keep` (the source of a copy, under any name), nothing is
// written and the failure is an argument error. Other failures carry the system's text.
core::Result<void> replace_file(std::string const& path,
                                std::function<core::Result<void>(int fd)> const& fill,
                                std::optional<core::FileId> keep = std::nullopt);

// Copies the whole of `source_fd` to `target_fd`, letting the kernel move the bytes where it can.
core::Result<void> copy_all(int source_fd, int target_fd);

} // namespace varnello::files
