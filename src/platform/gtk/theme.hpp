#pragma once

namespace varnello::platform::gtk {

// Whether the desktop's theme is a dark one: the dark preference is set, or the theme's name says so.
bool theme_is_dark();

} // namespace varnello::platform::gtk
