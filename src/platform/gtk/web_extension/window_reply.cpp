/*
 * Turns messages to the window into JavaScript promises, and puts the functions that start them on
 * a page's top frame. A call's state lives in one Pending on the heap, which travels through C
 * callbacks as a raw pointer: promise_of_reply releases it to send, send releases it to
 * on_window_reply, and the receiver puts it back into a unique_ptr before anything else. Pages are
 * found again through module_extension, so set_extension has to run before the first promise is
 * made.
 */
#include "platform/gtk/web_extension/window_reply.hpp"

#include <memory>

namespace varnello::platform::gtk::web_process {

namespace {

WebKitWebExtension* module_extension = nullptr;

// A message waiting for the window's reply. The page is named by id: it may be gone by then.
struct Pending {
    guint64 page_id;
    GObjectPtr<WebKitUserMessage> message;
    OnReply on_reply;
    // Both stay null until send runs, as the two functions exist only once the promise is being
    // made.
    ValuePtr resolve;
    ValuePtr reject;
};

// Hands on_reply either a reply and a null failure, or a null reply and a text. That text belongs
// to `error`, so it lasts only for the call.
void on_window_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> const pending{static_cast<Pending*>(data)};
    GError* raw = nullptr;
    GObjectPtr<WebKitUserMessage> const reply{
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &raw)};
    GErrorPtr const error{raw};
    pending->on_reply(pending->resolve.get(), pending->reject.get(), reply.get(),
                      reply   ? nullptr
                      : error ? error->message
                              : "the window did not answer");
}

// Runs at once, inside the promise's making.
void send(JSCValue* resolve, JSCValue* reject, gpointer data) {
    std::unique_ptr<Pending> pending{static_cast<Pending*>(data)};
    pending->resolve = take_ref(resolve);
    pending->reject = take_ref(reject);
    WebKitWebPage* page = page_of(pending->page_id);
    if (page == nullptr)
        return pending->on_reply(resolve, reject, nullptr, "the page is gone");
    // Read before the call below: its arguments have no fixed order, and after release() `pending`
    // is null.
    WebKitUserMessage* message = pending->message.get();
    webkit_web_page_send_message_to_view(page, message, nullptr, on_window_reply, pending.release());
}

} // namespace

JSCValue* promise_of_reply(JSCContext* context, guint64 page_id, WebKitUserMessage* message,
                           OnReply on_reply) {
    // A new message has a floating reference; sinking it makes Pending the owner, so the caller
    // must not unref it.
    auto pending = std::make_unique<Pending>(
        Pending{page_id, GObjectPtr<WebKitUserMessage>{WEBKIT_USER_MESSAGE(g_object_ref_sink(message))},
                on_reply, nullptr, nullptr});
    return jsc_value_new_promise(context, send, pending.release());
}

JSCValue* refused_promise(JSCContext* context, char const* text) {
    return jsc_value_new_promise(
        context,
        [](JSCValue*, JSCValue* reject, gpointer data) {
            settle_with_text(reject, static_cast<char const*>(data));
        },
        const_cast<char*>(text));
}

void settle(JSCValue* function, JSCValue* value) {
    ValuePtr{jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE)};
}

void settle_with_text(JSCValue* function, char const* text) {
    ValuePtr const value{jsc_value_new_string(jsc_value_get_context(function), text)};
    settle(function, value.get());
}

void offer_to_top_frame(WebKitWebPage* page, WebKitFrame* frame, char const* name,
                        JSCValue* (*callback)(JSCValue* argument, gpointer top)) {
    if (!webkit_frame_is_main_frame(frame))
        return;
    GObjectPtr<JSCContext> const context{
        webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default())};
    // A GWeakRef is known to GObject by its address, so TopFrame gets its final place on the heap
    // before the weak reference is set up.
    auto top = std::make_unique<TopFrame>(TopFrame{webkit_web_page_get_id(page), {}});
    g_weak_ref_init(&top->frame, frame);
    ValuePtr const function{jsc_value_new_function(
        context.get(), name, G_CALLBACK(callback), top.get(),
        [](gpointer data) {
            std::unique_ptr<TopFrame> const top{static_cast<TopFrame*>(data)};
            g_weak_ref_clear(&top->frame);
        },
        JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE)};
    // From here the function's destroy callback owns TopFrame, and frees it when the engine lets
    // go of the function.
    top.release();
    ValuePtr const global{jsc_context_get_global_object(context.get())};
    jsc_value_object_define_property_data(global.get(), name, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          function.get());
}

void set_extension(WebKitWebExtension* extension) {
    module_extension = extension;
}

WebKitWebPage* page_of(guint64 page_id) {
    return webkit_web_extension_get_page(module_extension, page_id);
}

} // namespace varnello::platform::gtk::web_process
