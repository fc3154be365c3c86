/*
 * Finds out whether a status icon would be visible, trying the cheap X11 check first and the
 * session bus second. The X11 result and a missing bus are answered before the call returns;
 * otherwise the answer comes later, from the D-Bus reply. Failures count as no tray.
 */
#include "platform/gtk/tray_host.hpp"

#include "platform/gtk/gobject_ptr.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <gio/gio.h>

#include <memory>
#include <string>

namespace varnello::platform::gtk {

namespace {

// A hung watcher must not keep the answer long: the user is waiting for the window to go.
constexpr gint WatcherTimeoutMs = 1000;

bool x11_tray_present() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
        return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // The tray's selection is named per screen, _NET_SYSTEM_TRAY_S0 for screen 0; a running tray
    // owns it.
    std::string const name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
#else
    return false;
#endif
}

using Answer = std::function<void(bool)>;

void on_watcher_reply(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the callback released in ask_tray_host, so it is freed after its one use.
    std::unique_ptr<Answer> const answer{static_cast<Answer*>(data)};
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    // Held only to be freed: an error or a timeout leaves the reply null, and the answer stays
    // false.
    GErrorPtr const error{raw};
    bool present = false;
    if (reply != nullptr) {
        GVariant* value = nullptr;
        // Properties.Get wraps the value in a variant, so its type is checked separately before it
        // is read.
        g_variant_get(reply, "(v)", &value);
        present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    (*answer)(present);
}

} // namespace

void ask_tray_host(std::function<void(bool present)> answer) {
    if (x11_tray_present())
        return answer(true);
    GObjectPtr<GDBusConnection> const bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)};
    if (!bus)
        return answer(false);
    // No auto-start: the question is whether a watcher is running now, and asking must not launch
    // one.
    g_dbus_connection_call(
        bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, WatcherTimeoutMs, nullptr, on_watcher_reply,
        std::make_unique<Answer>(std::move(answer)).release());
}

} // namespace varnello::platform::gtk
