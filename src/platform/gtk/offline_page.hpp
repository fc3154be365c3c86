#pragma once

#include "platform/gtk/gobject_ptr.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>

namespace varnello::platform::gtk {

// The program's own page for a site that cannot be reached. When the top frame's load fails for want
// of a network or a server, it stands in place of the engine's error text: it says what happened,
// offers Retry, and loads the failed address again by itself as soon as the network comes back or
// the site's host takes a connection again. Main thread only.
class OfflinePage {
public:
    explicit OfflinePage(WebKitWebView* view);
    ~OfflinePage();
    OfflinePage(OfflinePage const&) = delete;
    OfflinePage& operator=(OfflinePage const&) = delete;

private:
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar const* uri,
                                   GError* error, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self);
    static gboolean on_tick(gpointer self);
    static void on_probed(GObject* client, GAsyncResult* result, gpointer self);

    void show(std::string uri, std::string const& reason);
    void probe();
    void reload();
    void stop_watching();

    GObjectPtr<WebKitWebView> view_;
    GNetworkMonitor* monitor_ = nullptr; // the process's own, not owned
    std::string failed_uri_;             // set while this page stands in for it
    bool own_load_ = false;              // the next commit is this page's, not the site's
    guint tick_ = 0;
    GObjectPtr<GCancellable> probing_;
};

} // namespace varnello::platform::gtk
