/*
 * Picks the settings program that suits the running desktop and starts it without waiting for it
 * to end.
 */
#include "platform/default_apps.hpp"

#include "platform/child_process.hpp"

#include <cstdlib>

namespace varnello::platform {

// Tries the colon-separated names from left to right, and the first known one decides; case
// matters. With "ubuntu:GNOME", "ubuntu" matches nothing, so its 6 characters and the colon are
// cut off, and "GNOME" then gives gnome-control-center.
std::optional<std::vector<std::string>> default_apps_settings_command(std::string_view current_desktop) {
    while (!current_desktop.empty()) {
        auto const end = current_desktop.find(':');
        std::string_view const desktop = current_desktop.substr(0, end);
        if (desktop == "GNOME" || desktop == "Unity" || desktop == "Budgie")
            return std::vector<std::string>{"gnome-control-center", "default-apps"};
        if (desktop == "KDE")
            return std::vector<std::string>{"systemsettings", "kcm_componentchooser"};
        if (desktop == "XFCE")
            return std::vector<std::string>{"xfce4-mime-settings"};
        if (desktop == "X-Cinnamon" || desktop == "Cinnamon")
            return std::vector<std::string>{"cinnamon-settings", "default"};
        if (desktop == "MATE")
            return std::vector<std::string>{"mate-default-applications-properties"};
        if (end == std::string_view::npos)
            break;
        current_desktop.remove_prefix(end + 1);
    }
    return std::nullopt;
}

core::Result<void> open_default_apps_settings() {
    char const* const desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // getenv returns null for an unset variable, and a string_view must not be built from a null
    // pointer.
    auto const command = default_apps_settings_command(desktop != nullptr ? desktop : "");
    if (!command)
        return std::unexpected(
            core::Error::failed("this desktop has no default-applications settings we know"));
    return start_program(*command);
}

} // namespace varnello::platform
