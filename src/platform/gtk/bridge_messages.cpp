#include "platform/gtk/bridge_messages.hpp"

#include "platform/gtk/bridge_call.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/held_message.hpp"
#include "platform/gtk/web_extension/messages.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace varnello::platform::gtk {

namespace {

// The page's side reads the reply as UTF-8 and would answer nothing for a text that isn't: a path's
// raw bytes in a failure become U+FFFD.
void send(WebKitUserMessage* message, char status, std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    out += status;
    if (g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        out += text;
    } else {
        GCharPtr const valid{g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))};
        out += valid.get();
    }
    webkit_user_message_send_reply(
        message, webkit_user_message_new(std::string{CallMessage}.c_str(), bytes_parameter(out)));
}

void fail(WebKitUserMessage* message, std::string_view text) {
    send(message, '0', text);
}

} // namespace

BridgeMessages::BridgeMessages(std::string main_label, OnMain on_main)
    : main_label_{std::move(main_label)}, on_main_{std::move(on_main)} {}

void BridgeMessages::handle(WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING))
        return fail(message, "not a bridge call");
    gsize size = 0;
    auto const* data = static_cast<char const*>(g_variant_get_fixed_array(parameters, &size, 1));
    std::string_view const text{data != nullptr ? data : "", size};

    // "origin\nname\nargs"; the module wrote the origin, the page the rest.
    std::size_t const origin_end = text.find('\n');
    std::size_t const name_end =
        origin_end == std::string_view::npos ? origin_end : text.find('\n', origin_end + 1);
    if (name_end == std::string_view::npos)
        return fail(message, "not a bridge call");
    PageCall call;
    call.window = main_label_;
    call.origin = std::string{text.substr(0, origin_end)};
    // An opaque origin can't be granted anything.
    if (call.origin == "null")
        call.origin.clear();
    call.name = std::string{text.substr(origin_end + 1, name_end - origin_end - 1)};
    std::string_view const args_text = text.substr(name_end + 1);

    if (gate_)
        if (auto admitted = gate_(call); !admitted)
            return fail(message, admitted.error().text());
    if (args_text.size() > MaxBodyBytes)
        return fail(message, too_large(call.name));
    auto args = call_args(call.name, args_text);
    if (!args)
        return fail(message, args.error().text());
    call.args = std::move(*args);
    if (!handler_)
        return fail(message, "Command " + call.name + " not found");

    // The reply may come from any thread; the engine is only touched on the main thread. An answer
    // made there goes out at once unless a job posted before it (an event its command emitted, say)
    // still waits, which it then follows.
    PageReply answer = [held = HeldMessage{message, on_main_},
                        name = call.name](core::Result<core::Answer> result) mutable {
        held.on_main([message = std::move(held.message), name, result = std::move(result)] {
            if (!result)
                return fail(message.get(), result.error().text());
            if (result->kind != core::Answer::Kind::Json)
                return fail(message.get(),
                            "Command " + name + " answers bytes, which this channel can't carry");
            send(message.get(), '1', result->body);
        });
    };
    handler_(std::move(call), std::move(answer));
}

} // namespace varnello::platform::gtk
