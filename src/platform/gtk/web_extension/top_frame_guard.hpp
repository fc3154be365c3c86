#pragma once

#include <string_view>

namespace varnello::platform::gtk {

// What the web view's processes tell the window when they stop a top-frame request that would have
// left the site; its parameter is the request's URL as text.
inline constexpr std::string_view RefusedNavigationMessage = "vn-refused-navigation";

} // namespace varnello::platform::gtk
