#pragma once

#include "core/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::platform {

// The program that opens the default-applications settings of the desktop named by
// XDG_CURRENT_DESKTOP (a ":"-separated list), if one is known.
std::optional<std::vector<std::string>> default_apps_settings_command(std::string_view current_desktop);

// Opens this desktop's default-applications settings; fails where none is known.
core::Result<void> open_default_apps_settings();

} // namespace varnello::platform
