#pragma once

#include "platform/window_spec.hpp"

#include <webkit2/webkit2.h>

namespace varnello::platform::gtk {

// Sends the web view's own downloads (links and scripts of the page) where the hooks say, and tells
// the hooks when each ends. Main thread only; lives as long as the web context.
class WebDownloads {
public:
    WebDownloads(WebKitWebContext* context, DownloadHooks hooks);
    ~WebDownloads();
    WebDownloads(WebDownloads const&) = delete;
    WebDownloads& operator=(WebDownloads const&) = delete;

private:
    static void on_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer self);
    static void on_failed(WebKitDownload* download, GError* error, gpointer self);
    static void on_finished(WebKitDownload* download, gpointer self);

    WebKitWebContext* context_;
    DownloadHooks hooks_;
};

} // namespace varnello::platform::gtk
