#include "platform/gtk/offline_page.hpp"

#include "platform/gtk/own_page.hpp"

#include <string_view>

namespace varnello::platform::gtk {

namespace {

// How often the site's host is tried while the page shows; a connection taken means a reload.
constexpr guint ProbeSeconds = 3;

// Failures that say the network or the server is missing. A navigation stopped on purpose (by the
// navigation guard, a new load, a download) or an address no network can serve is not one.
bool is_unreachable(GError const* error) {
    if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
        error->domain == WEBKIT_PLUGIN_ERROR)
        return false;
    if (error->domain == WEBKIT_NETWORK_ERROR)
        return error->code != WEBKIT_NETWORK_ERROR_CANCELLED &&
               error->code != WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL &&
               error->code != WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST;
    return !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

} // namespace

OfflinePage::OfflinePage(WebKitWebView* view)
    : view_{take_ref(view)}, monitor_{g_network_monitor_get_default()} {
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
}

OfflinePage::~OfflinePage() {
    stop_watching();
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_signal_handlers_disconnect_by_data(monitor_, this);
}

gboolean OfflinePage::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar const* uri, GError* error,
                                     gpointer data) {
    if (uri == nullptr || error == nullptr || !is_unreachable(error))
        return FALSE;
    static_cast<OfflinePage*>(data)->show(uri, error->message);
    return TRUE;
}

void OfflinePage::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<OfflinePage*>(data);
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    if (self->own_load_) {
        self->own_load_ = false;
        return;
    }
    // A page of the site arrived: nothing to wait for any more.
    self->stop_watching();
    self->failed_uri_.clear();
}

void OfflinePage::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    auto* self = static_cast<OfflinePage*>(data);
    if (available && !self->failed_uri_.empty())
        self->probe();
}

gboolean OfflinePage::on_tick(gpointer data) {
    static_cast<OfflinePage*>(data)->probe();
    return G_SOURCE_CONTINUE;
}

// `data` is the probe's cancellable (one reference for this call); the page hangs on it until it is
// cancelled, which happens before the page goes away.
void OfflinePage::on_probed(GObject* client, GAsyncResult* result, gpointer data) {
    GObjectPtr<GCancellable> const cancellable{G_CANCELLABLE(data)};
    GObjectPtr<GSocketConnection> const connection{
        g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(client), result, nullptr)};
    g_object_unref(client);
    if (g_cancellable_is_cancelled(cancellable.get()))
        return;
    auto* self = static_cast<OfflinePage*>(g_object_get_data(G_OBJECT(cancellable.get()), "page"));
    self->probing_.reset();
    if (connection)
        self->reload();
}

void OfflinePage::show(std::string uri, std::string const& reason) {
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    char const* host = parsed != nullptr ? g_uri_get_host(parsed) : nullptr;
    OwnPageText const text{
        .heading = "Varnello can't reach its site",
        .text = "This computer seems to be offline, or " + std::string{host != nullptr ? host : "the site"} +
                " isn't answering right now. The site opens again by itself as soon as it can be reached; "
                "transfers that are running carry on meanwhile.",
        .button = "Retry",
    };
    std::string const html = own_page_html(text, uri, reason);
    if (parsed != nullptr)
        g_uri_unref(parsed);

    failed_uri_ = std::move(uri);
    own_load_ = true;
    webkit_web_view_load_alternate_html(view_.get(), html.c_str(), failed_uri_.c_str(), nullptr);
    if (tick_ == 0)
        tick_ = g_timeout_add_seconds(ProbeSeconds, on_tick, this);
}

void OfflinePage::probe() {
    if (failed_uri_.empty() || probing_)
        return;
    probing_.reset(g_cancellable_new());
    g_object_set_data(G_OBJECT(probing_.get()), "page", this);
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, ProbeSeconds);
    g_socket_client_connect_to_uri_async(client, failed_uri_.c_str(), 443, probing_.get(), on_probed,
                                         g_object_ref(probing_.get()));
}

void OfflinePage::reload() {
    stop_watching();
    if (!failed_uri_.empty())
        webkit_web_view_load_uri(view_.get(), failed_uri_.c_str());
}

void OfflinePage::stop_watching() {
    if (tick_ != 0) {
        g_source_remove(tick_);
        tick_ = 0;
    }
    if (probing_) {
        g_cancellable_cancel(probing_.get());
        probing_.reset();
    }
}

} // namespace varnello::platform::gtk
