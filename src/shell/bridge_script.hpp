#pragma once

#include <span>
#include <string>
#include <string_view>

namespace varnello::shell {

// The page's side of the command bridge, run in the top frame only: window.__VN_IPC.invoke(name,
// args) resolves with the JSON answer (an ArrayBuffer for raw answers) or rejects with the failure
// text; listen(event, handler) returns a function that stops listening. Calls of `byte_commands`,
// and calls with large or byte arguments, post them to `<scheme>://call/<name>`; the rest go
// through the window's own channel, which the window's web-process module offers the top frame
// (to the scheme as well when it doesn't). With `log_failures` (builds with the inspector) a failed
// call also logs its command and text in the console.
std::string bridge_script(std::string_view scheme, std::span<std::string_view const> byte_commands,
                          bool log_failures = false);

// The small call that hands one event to the page's listeners. `payload_json` must be JSON text.
std::string event_call(std::string_view event, std::string_view payload_json);

} // namespace varnello::shell
