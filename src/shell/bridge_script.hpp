#pragma once

#include <string>
#include <string_view>

namespace varnello::shell {

// The page's side of the command bridge, run in the top frame only: window.__VN_IPC.invoke(name,
// args) posts the arguments as JSON text to `<scheme>://call/<name>` and resolves with the JSON
// answer (an ArrayBuffer for raw answers) or rejects with the failure text; listen(event, handler)
// returns a function that stops listening.
std::string bridge_script(std::string_view scheme);

// The small call that hands one event to the page's listeners. `payload_json` must be JSON text.
std::string event_call(std::string_view event, std::string_view payload_json);

} // namespace varnello::shell
