#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>

// The parts of the web-process module, each set up once as a web process starts.
namespace varnello::platform::gtk::web_process {

// Stops top-frame requests that would leave `site_origin` before they are sent.
void guard_top_frame(WebKitWebExtension* extension, std::string site_origin);

// Gives the top frame's bridge its fast channel for calls that answer JSON.
void offer_calls(WebKitWebExtension* extension);

// Gives the top frame's bridge a way to take large answers in memory.
void offer_raw_take(WebKitWebExtension* extension);

} // namespace varnello::platform::gtk::web_process
