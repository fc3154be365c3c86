/*
 * Follows each download of a web context through its signals. The context's start signal attaches
 * three handlers to the download: one asks the started hook for a path, one marks a failure on the
 * download itself, and the last reports the outcome to the finished hook. Keeping the mark on the
 * download lets several run at once without a table here.
 */
#include "platform/gtk/web_downloads.hpp"

#include "platform/gtk/gobject_ptr.hpp"

#include <string>
#include <string_view>

namespace varnello::platform::gtk {

namespace {

constexpr char const* FailedKey = "varnello-failed";

// The web view writes into the destination's name plus this suffix until the download ends.
constexpr std::string_view InProgressSuffix = ".wkdownload";

// A download without a request or an address gives an empty string, so the hooks needn't deal with
// null.
std::string download_url(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    char const* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

} // namespace

WebDownloads::WebDownloads(WebKitWebContext* context, DownloadHooks hooks)
    : context_{context}, hooks_{std::move(hooks)} {
    g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this);
}

WebDownloads::~WebDownloads() {
    // The context may outlive this object; a download started later must not call into it.
    g_signal_handlers_disconnect_by_data(context_, this);
}

void WebDownloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), self);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), self);
}

gboolean WebDownloads::on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
    auto* self = static_cast<WebDownloads*>(data);
    // FALSE leaves the choice to the engine's default handling; TRUE below means it was settled
    // here.
    if (!self->hooks_.started)
        return FALSE;
    // The suffix's length, 11 bytes, goes along because the name on disk is that much longer until
    // the download ends.
    auto const path = self->hooks_.started(
        download_url(download), suggested_name != nullptr ? suggested_name : "", InProgressSuffix.size());
    GCharPtr uri{path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr};
    // No path from the hook, or one that can't be written as a URI, ends the download.
    if (!uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // A file already at the destination makes the download fail instead of being replaced.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void WebDownloads::on_failed(WebKitDownload* download, GError*, gpointer) {
    // "finished" follows "failed"; it reports the outcome once.
    g_object_set_data(G_OBJECT(download), FailedKey, GINT_TO_POINTER(1));
}

void WebDownloads::on_finished(WebKitDownload* download, gpointer data) {
    auto* self = static_cast<WebDownloads*>(data);
    bool const ok = g_object_get_data(G_OBJECT(download), FailedKey) == nullptr;
    std::optional<std::string> path;
    // The destination was set as a file URI, so it is turned back into a path; one that can't be
    // converted is reported as it stands. Without a destination the path stays empty.
    if (char const* destination = webkit_download_get_destination(download)) {
        GCharPtr file{g_filename_from_uri(destination, nullptr, nullptr)};
        path = file ? std::string{file.get()} : std::string{destination};
    }
    if (self->hooks_.finished)
        self->hooks_.finished(download_url(download), ok, std::move(path));
}

} // namespace varnello::platform::gtk
