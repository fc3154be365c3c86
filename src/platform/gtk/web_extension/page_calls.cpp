// The fast channel of the page's command bridge, for calls that answer JSON: `__vnCall(text)`, offered
// to the top frame's bridge alone, sends "name\nargs" to the window with the top frame's origin in
// front and answers a promise of the reply text ("1" and the JSON answer, or "0" and the failure).
// Frames can't reach it: it exists only on the top frame's window, which a frame of another origin
// can't touch, and the bridge takes it off that window before the page's own scripts run.
#include "platform/gtk/web_extension/messages.hpp"
#include "platform/gtk/web_extension/parts.hpp"
#include "platform/gtk/web_extension/window_reply.hpp"

#include <cstring>
#include <memory>
#include <string>

namespace varnello::platform::gtk::web_process {

namespace {

// Refused here, before it is copied to the window. The page's bridge sends larger arguments than
// 1 Mi UTF-16 units to the scheme, and each unit takes up to three bytes here, so this leaves room
// for the name.
constexpr gsize CallBytes = gsize{4} << 20;

// A world of the module's own, where the page can't replace what the window object answers.
WebKitScriptWorld* origin_world = nullptr;

std::string origin_of(WebKitFrame* frame) {
    GObjectPtr<JSCContext> const context{webkit_frame_get_js_context_for_script_world(frame, origin_world)};
    ValuePtr const origin{jsc_context_get_value(context.get(), "origin")};
    if (!origin || !jsc_value_is_string(origin.get()))
        return "null";
    GCharPtr const text{jsc_value_to_string(origin.get())};
    return text ? text.get() : "null";
}

void on_answer(JSCValue* resolve, JSCValue* reject, WebKitUserMessage* reply, char const* failure) {
    GVariant* answer = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
    if (answer == nullptr || !g_variant_is_of_type(answer, G_VARIANT_TYPE_BYTESTRING))
        return settle_with_text(reject, failure != nullptr ? failure : "the window's answer is unreadable");
    GBytesPtr bytes{g_variant_get_data_as_bytes(answer)};
    gsize size = 0;
    auto const* data = static_cast<char const*>(g_bytes_get_data(bytes.get(), &size));
    // A string made of bytes that aren't UTF-8 comes out empty: such bytes become U+FFFD.
    if (data != nullptr && !g_utf8_validate_len(data, size, nullptr)) {
        gchar* const valid = g_utf8_make_valid(data, static_cast<gssize>(size));
        bytes.reset(g_bytes_new_take(valid, std::strlen(valid)));
    }
    ValuePtr const text{jsc_value_new_string_from_bytes(jsc_value_get_context(resolve), bytes.get())};
    settle(resolve, text.get());
}

JSCValue* call(JSCValue* argument, gpointer offered) {
    JSCContext* context = jsc_context_get_current();
    auto* top = static_cast<TopFrame*>(offered);
    WebKitWebPage* page = page_of(top->page_id);
    GObjectPtr<WebKitFrame> const frame{static_cast<WebKitFrame*>(g_weak_ref_get(&top->frame))};
    GBytesPtr const text{jsc_value_to_string_as_bytes(argument)};
    gsize size = 0;
    auto const* data = static_cast<char const*>(g_bytes_get_data(text.get(), &size));
    if (page == nullptr || !frame)
        return refused_promise(context, "the page is gone");
    if (size > CallBytes)
        return refused_promise(context, "the call is larger than this channel carries");
    std::string message = origin_of(frame.get());
    message += '\n';
    message.append(data, size);
    return promise_of_reply(
        context, top->page_id,
        webkit_user_message_new(std::string{CallMessage}.c_str(), bytes_parameter(message)), on_answer);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    offer_to_top_frame(page, frame, "__vnCall", call);
}

} // namespace

void offer_calls(WebKitWebExtension*) {
    origin_world = webkit_script_world_new();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}

} // namespace varnello::platform::gtk::web_process
