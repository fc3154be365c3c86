#pragma once

#include "platform/page_calls.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace varnello::platform::gtk {

// The native end of the page's command bridge: a custom URI scheme, secure and CORS-enabled, whose
// requests become page calls. It only moves bytes: who may call what is the handler's decision,
// made from the window label (empty unless the request comes from the main window's web view) and
// the Origin header, which the engine sets per frame. Main thread only.
class BridgeEndpoint {
public:
    using MainView = std::function<WebKitWebView*()>;
    using Poster = std::function<void(std::function<void()>)>;

    BridgeEndpoint(WebKitWebContext* context, std::string main_label, MainView main_view,
                   Poster post_to_main);

    void set_handler(PageCallHandler handler) { handler_ = std::move(handler); }

private:
    static void on_request(WebKitURISchemeRequest* request, gpointer self);
    void handle(WebKitURISchemeRequest* request);

    std::string main_label_;
    MainView main_view_;
    Poster post_to_main_;
    PageCallHandler handler_;
};

} // namespace varnello::platform::gtk
