#pragma once

#include "platform/gtk/on_main.hpp"
#include "platform/window_spec.hpp"

#include <webkit2/webkit2.h>

namespace varnello::platform::gtk {

// Answers the top frame's request for a large answer's bytes (web_extension/raw_take.cpp): `take`
// finds them for the message's link, and the reply carries them as a memory file, or the failure's
// text. `on_main` runs a job on the main thread, where the reply is sent. Main thread.
void reply_raw_take(WebKitWebView* view, WebKitUserMessage* message, WindowSpec::RawTakeHook const& take,
                    OnMain const& on_main);

} // namespace varnello::platform::gtk
