#include "platform/host.hpp"

namespace varnello::platform {

std::optional<WindowTheme> theme_of(std::string_view name) {
    if (name == "light")
        return WindowTheme::Light;
    if (name == "dark")
        return WindowTheme::Dark;
    return std::nullopt;
}

} // namespace varnello::platform
