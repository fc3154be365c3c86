#pragma once

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/on_main.hpp"

#include <webkit2/webkit2.h>

#include <memory>

namespace varnello::platform::gtk {

// Holds a message from the web view until its reply is sent. The engine's objects are released on
// the main thread, and the last holder may be a worker that drops an unanswered message as the
// program stops.
struct HeldMessage {
    std::shared_ptr<WebKitUserMessage> message;
    OnMain on_main;

    HeldMessage(WebKitUserMessage* m, OnMain run)
        : message{static_cast<WebKitUserMessage*>(g_object_ref(m)), GObjectUnref{}}, on_main{std::move(run)} {
    }
    HeldMessage(HeldMessage const&) = default;
    HeldMessage& operator=(HeldMessage const&) = delete;
    ~HeldMessage() {
        if (message)
            on_main([message = std::move(message)] {});
    }
};

} // namespace varnello::platform::gtk
