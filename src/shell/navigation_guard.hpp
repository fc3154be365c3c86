#pragma once

#include <string_view>

namespace varnello::shell {

enum class Navigation {
    Load,        // same scheme, host and port as the site origin: stays in the window
    OpenOutside, // http, https or mailto elsewhere: the desktop's default handler
    Refuse,      // anything else goes nowhere
};

// Decides where a top-frame navigation of the main window goes. A target that does not parse is
// refused.
Navigation navigation_guard(std::string_view target, std::string_view site_origin);

} // namespace varnello::shell
