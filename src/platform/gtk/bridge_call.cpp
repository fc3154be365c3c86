/*
 * Turns a call's argument text into JSON and words the refusals, each naming the command.
 */
#include "platform/gtk/bridge_call.hpp"

namespace varnello::platform::gtk {

std::string too_large(std::string const& name) {
    // The shift turns bytes back into whole MiB: 64 << 20 bytes is shown as 64.
    return "the arguments of `" + name + "` are larger than " + std::to_string(MaxBodyBytes >> 20) +
           " MiB, more than any command takes";
}

core::Result<core::Json> call_args(std::string const& name, std::string_view text) {
    if (text.empty())
        return core::Json::object();
    if (auto args = core::parse_json(text))
        return std::move(*args);
    return core::Unexpected(
        core::Error::argument("invalid args for command `" + name + "`: " + core::json_parse_problem(text)));
}

} // namespace varnello::platform::gtk
