#pragma once

#include "platform/host.hpp"

#include <gtk/gtk.h>

namespace varnello::platform::gtk {

// Shows a native Save dialog (through the desktop portal where there is one) and answers once, on
// the main thread: the chosen path, or nothing when the user cancelled.
void show_save_dialog(GtkWindow* parent, SaveDialogRequest request, SaveDialogAnswer answer);

} // namespace varnello::platform::gtk
