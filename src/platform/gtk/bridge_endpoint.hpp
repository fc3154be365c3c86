#pragma once

#include "platform/page_calls.hpp"

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/on_main.hpp"

#include <webkit2/webkit2.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varnello::platform::gtk {

// The native end of the page's command bridge: a custom URI scheme, secure and CORS-enabled, whose
// requests become page calls. It only moves bytes: who may call what is the handler's decision,
// made from the window label (empty unless the request comes from the main window's web view) and
// the Origin header, which the engine sets per frame. Main thread only.
class BridgeEndpoint {
public:
    using MainView = std::function<WebKitWebView*()>;

    BridgeEndpoint(WebKitWebContext* context, std::string main_label, MainView main_view, OnMain on_main);

    using RawLink =
        std::function<std::optional<std::string>(core::Answer& answer, std::string const& origin)>;

    void set_handler(PageCallHandler handler) { handler_ = std::move(handler); }
    // Asked before a call's body is read; a refusal answers the call with its text.
    void set_gate(PageCallGate gate) { gate_ = std::move(gate); }
    // Raw answers of at least `from_bytes`, and file ranges, go out as a link the calling frame
    // fetches, when `link` gives one.
    void set_raw_link(std::size_t from_bytes, RawLink link) {
        raw_link_from_bytes_ = from_bytes;
        raw_link_ = std::move(link);
    }

private:
    // A call whose body is being read.
    struct BodyRead {
        BridgeEndpoint* endpoint;
        GObjectPtr<WebKitURISchemeRequest> request;
        GObjectPtr<GInputStream> stream;
        PageCall call;
        std::string body;
        std::array<char, 64 * 1024> chunk;
    };

    static void on_request(WebKitURISchemeRequest* request, gpointer self);
    void handle(WebKitURISchemeRequest* request);
    static void read_more(std::unique_ptr<BodyRead> read);
    void run(WebKitURISchemeRequest* request, PageCall call, std::string const& body);

    std::string main_label_;
    MainView main_view_;
    OnMain on_main_;
    PageCallHandler handler_;
    PageCallGate gate_;
    std::size_t raw_link_from_bytes_ = 0;
    RawLink raw_link_;
};

} // namespace varnello::platform::gtk
