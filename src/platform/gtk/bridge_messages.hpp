#pragma once

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/page_calls.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace varnello::platform::gtk {

// The fast channel of the page's command bridge, for calls that answer JSON: a script-message
// handler with reply that exists only in a script world of the window's own. The one script in that
// world runs in the top frame alone and passes on the calls the top frame's bridge script hands it
// as DOM events, with its frame's origin. Other frames can't reach it: they have no script in that
// world, and a frame of another origin can't touch the top frame's document. Main thread only.
class BridgeMessages {
public:
    // Runs a job on the main thread after every job posted before it: at once when it can.
    using OnMain = std::function<void(std::function<void()>)>;

    // Registers the handler and the world's script with `manager`, before a view uses it.
    BridgeMessages(WebKitUserContentManager* manager, std::string main_label, OnMain on_main);
    ~BridgeMessages();
    BridgeMessages(BridgeMessages const&) = delete;
    BridgeMessages& operator=(BridgeMessages const&) = delete;

    void set_handler(PageCallHandler handler) { handler_ = std::move(handler); }
    void set_gate(PageCallGate gate) { gate_ = std::move(gate); }

private:
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);

    GObjectPtr<WebKitUserContentManager> manager_;
    std::string main_label_;
    OnMain on_main_;
    PageCallHandler handler_;
    PageCallGate gate_;
};

} // namespace varnello::platform::gtk
