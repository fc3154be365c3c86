#pragma once

#include "core/error.hpp"

#include <filesystem>

namespace varnello::platform {

// The application's folder for data that follows the user: $XDG_DATA_HOME/app.varnello.desktop,
// by default ~/.local/share/app.varnello.desktop. Not created here.
core::Result<std::filesystem::path> app_data_dir();

} // namespace varnello::platform
