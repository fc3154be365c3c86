# Embeds the tray image (drawn by assets/draw_tray_icon.py) in the program as a byte string.

set(tray_icon "${PROJECT_SOURCE_DIR}/assets/tray-icon.png")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${tray_icon}")
file(READ "${tray_icon}" tray_icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" VARNELLO_TRAY_ICON_BYTES "${tray_icon_hex}")
file(SIZE "${tray_icon}" VARNELLO_TRAY_ICON_SIZE)

set(generated "${PROJECT_BINARY_DIR}/generated")
file(CONFIGURE OUTPUT "${generated}/tray_icon_png.cpp" CONTENT [=[
#include "shell/tray.hpp"

namespace varnello::shell {
std::string_view const tray_icon_png{"@VARNELLO_TRAY_ICON_BYTES@", @VARNELLO_TRAY_ICON_SIZE@};
}
]=] @ONLY)
target_sources(varnello PRIVATE "${generated}/tray_icon_png.cpp")
