#pragma once

#include <glib.h>

#include <string_view>

namespace varnello::platform::gtk {

// What the module sends the window from each page as it is made, before the page loads anything:
// until then the window has nothing in its web processes that stops a top-frame request, or that
// could send a fast-channel call.
inline constexpr std::string_view HelloMessage = "vn-module-hello";

// What the web view's processes tell the window when they stop a top-frame request that would have
// left the site; its parameter is the request's URL as text.
inline constexpr std::string_view RefusedNavigationMessage = "vn-refused-navigation";

// A call from the top frame's bridge: "origin\nname\nargs" as bytes, the origin the top frame's own.
// The reply is "1" and the JSON answer, or "0" and the failure's text, as bytes.
inline constexpr std::string_view CallMessage = "vn-call";

// A message's parameter holding a copy of `bytes`, as both sides of a call write it.
inline GVariant* bytes_parameter(std::string_view bytes) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// What the top frame's bridge sends the window to take a large answer's bytes: the answer's one-time
// link as text. The reply carries one memory file holding the bytes, or the failure's text.
inline constexpr std::string_view TakeRawMessage = "vn-take-raw";

} // namespace varnello::platform::gtk
