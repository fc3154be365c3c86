#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <string_view>

namespace varnello::files {

// The folder made on demand, with any missing parents.
core::Result<std::filesystem::path> resolve_in_app_data(std::filesystem::path const& app_data,
                                                        std::string_view file_name);

// Replaces `path` whole or not at all: writes "<name>.tmp" beside it, flushes it to disk and renames
// it over `path`. Writers of the same path take turns, so two writes never share the temporary file.
// A failed write leaves the old file in place.
core::Result<void> write_file_safely(std::filesystem::path const& path, std::string_view bytes);

} // namespace varnello::files
