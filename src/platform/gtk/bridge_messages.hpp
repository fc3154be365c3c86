#pragma once

#include "platform/gtk/on_main.hpp"
#include "platform/page_calls.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace varnello::platform::gtk {

// The fast channel of the page's command bridge, for calls that answer JSON: messages from the
// web-process module (web_extension/page_calls.cpp), which offers its channel to the top frame's bridge
// alone and writes the top frame's origin in front of each call. Main thread only.
class BridgeMessages {
public:
    BridgeMessages(std::string main_label, OnMain on_main);

    void set_handler(PageCallHandler handler) { handler_ = std::move(handler); }
    void set_gate(PageCallGate gate) { gate_ = std::move(gate); }

    // Answers one call message of the main window's view.
    void handle(WebKitUserMessage* message);

private:
    std::string main_label_;
    OnMain on_main_;
    PageCallHandler handler_;
    PageCallGate gate_;
};

} // namespace varnello::platform::gtk
