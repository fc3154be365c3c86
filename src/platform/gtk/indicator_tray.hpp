#pragma once

#include "core/error.hpp"
#include "platform/host.hpp"

#include <memory>

namespace varnello::platform::gtk {

// A tray icon on the desktop's status-notifier host, with a native menu that opens on a left or a
// right click. Build it on the main thread; its setters may be called from any thread and reach GTK
// through `host`. Fails when the image is not a picture GDK can read.
core::Result<std::shared_ptr<TrayIcon>> make_indicator_tray(Host& host, TraySpec spec);

} // namespace varnello::platform::gtk
