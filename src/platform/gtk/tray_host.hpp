#pragma once

#include <functional>

namespace varnello::platform::gtk {

// Asks whether this desktop shows status icons at all: a status-notifier host on the session bus,
// or, under X11, a system tray that takes embedded icons (the indicator's fallback). Many desktops
// have neither, and there a window hidden to the tray could not be found again. `answer` runs on
// the main thread, once. Main thread only.
void ask_tray_host(std::function<void(bool present)> answer);

} // namespace varnello::platform::gtk
