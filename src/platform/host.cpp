/*
 * Maps theme names to the enum by exact match, and gives Host a ready-made way to open the
 * default-applications settings.
 */
#include "platform/host.hpp"

#include "platform/default_apps.hpp"

namespace varnello::platform {

std::optional<WindowTheme> theme_of(std::string_view name) {
    if (name == "light")
        return WindowTheme::Light;
    if (name == "dark")
        return WindowTheme::Dark;
    return std::nullopt;
}

core::Result<void> Host::open_default_apps_settings() {
    return platform::open_default_apps_settings();
}

} // namespace varnello::platform
