#pragma once

#include <string>
#include <string_view>

namespace varnello::shell {

// The script run in the main frame of every page of the main window before the page's own scripts:
// the desktop-info line, then the ground colour and, on a window's first load, the splash.
std::string page_script(std::string_view version, std::string_view site_origin, std::string_view theme);

// The splash font: a WOFF2 file as base64, made at build time.
extern std::string_view const splash_font_base64;

} // namespace varnello::shell
