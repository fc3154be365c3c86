#pragma once

#include <webkit2/webkit2.h>

namespace varnello::platform::gtk {

// The web view's "context-menu" handler: leaves what an application offers, not a browser's
// navigation (the site moves itself): Copy, Cut, Paste and Select All where the engine offers them,
// Copy Link on links, spelling suggestions in fields, Inspect Element where the inspector is on, and
// Reload always.
gboolean keep_application_items(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                WebKitHitTestResult* hit, gpointer unused);

} // namespace varnello::platform::gtk
