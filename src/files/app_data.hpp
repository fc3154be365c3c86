#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <string_view>

namespace varnello::files {

// `file_name` in the application data folder, made on demand with any missing parents. An empty
// `app_data` means the platform couldn't name the folder; its own reason is the failure.
core::Result<std::filesystem::path> resolve_in_app_data(std::filesystem::path const& app_data,
                                                        std::string_view file_name);

} // namespace varnello::files
