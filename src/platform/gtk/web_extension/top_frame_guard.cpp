// Loaded into the web view's own processes: the one place that sees a request before it leaves and
// can still change it. The window's navigation decision does not say which frame a navigation is for,
// so a top-frame navigation away from the site would otherwise be sent, cookies and all, and only
// its response dropped. Here such a request becomes an empty local one and its address goes to the
// window, which decides whether the desktop opens it.
#include "platform/gtk/web_extension/messages.hpp"
#include "platform/gtk/web_extension/parts.hpp"

#include <string>
#include <string_view>

namespace {

// "https://varnello.app": the window's pages come from here. Set once, before any page exists.
std::string site_origin;

bool is_network(std::string_view uri) {
    return uri.starts_with("http:") || uri.starts_with("https:");
}

// The engine hands out canonical URLs, whose origin is followed by the path's "/".
bool is_on_site(std::string_view uri) {
    return uri.size() > site_origin.size() && uri.starts_with(site_origin) && uri[site_origin.size()] == '/';
}

// Fragments never travel, so they don't tell two requests apart.
std::string_view without_fragment(std::string_view uri) {
    return uri.substr(0, uri.find('#'));
}

// The page's address is the top frame's provisional one from the moment its load starts, so the
// top frame's own request carries it; on a redirect, the answer that redirected does.
bool is_top_frame_request(WebKitWebPage* page, char const* uri, WebKitURIResponse* redirected) {
    char const* page_uri = webkit_web_page_get_uri(page);
    if (page_uri == nullptr)
        return false;
    std::string_view const top = without_fragment(page_uri);
    if (top == without_fragment(uri))
        return true;
    char const* from = redirected != nullptr ? webkit_uri_response_get_uri(redirected) : nullptr;
    return from != nullptr && top == without_fragment(from);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                         gpointer) {
    char const* uri = webkit_uri_request_get_uri(request);
    if (uri == nullptr || !is_network(uri) || is_on_site(uri) || !is_top_frame_request(page, uri, redirected))
        return FALSE;
    WebKitUserMessage* message = webkit_user_message_new(
        std::string{varnello::platform::gtk::RefusedNavigationMessage}.c_str(), g_variant_new_string(uri));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    // Not cancelled: a cancelled top-frame load leaves a blank page behind. An empty local answer
    // reaches the window's response check, which ends the navigation and keeps the page as it was.
    webkit_uri_request_set_uri(request, "data:,");
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

} // namespace

namespace varnello::platform::gtk::web_process {

void guard_top_frame(WebKitWebExtension* extension, std::string origin) {
    site_origin = std::move(origin);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

} // namespace varnello::platform::gtk::web_process
