#pragma once

#include "core/error.hpp"
#include "platform/window_spec.hpp"

#include <filesystem>
#include <optional>

namespace varnello::shell {

// Where the main window was left is the program's own business, not the page's: it is kept in a file
// of its own in the application-data folder, beside the page's settings store.
std::filesystem::path window_place_file(std::filesystem::path const& app_data);

// Nothing when the file is missing, damaged or holds a size no screen has.
std::optional<platform::WindowPlace> read_window_place(std::filesystem::path const& file);

core::Result<void> keep_window_place(std::filesystem::path const& file, platform::WindowPlace const& place);

} // namespace varnello::shell
