#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace varnello::platform::gtk {

// Lets WebDriver (WebKitWebDriver) drive the program's window: automation is allowed on the engine's
// context, and each session it starts is handed the main window's view, which must have been made
// to be controlled by automation.
void allow_automation(WebKitWebContext* context, GtkApplication* app);

} // namespace varnello::platform::gtk
