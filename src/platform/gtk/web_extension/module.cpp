/*
 * Entry point of the module that WebKit loads into a web process. It takes the site's origin from
 * the start-up data, sets up the guard and the two bridge channels, and has each new page announce
 * itself to the window.
 */
#include "platform/gtk/web_extension/messages.hpp"
#include "platform/gtk/web_extension/parts.hpp"
#include "platform/gtk/web_extension/window_reply.hpp"

namespace {

void say_hello(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    // The view promises no terminating NUL, which the C call needs, so the name is copied.
    std::string const name{varnello::platform::gtk::HelloMessage};
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name.c_str(), nullptr), nullptr,
                                         nullptr, nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant const* data) {
    auto* value = const_cast<GVariant*>(data);
    // Without a non-empty origin nothing is set up, and no page says hello either.
    if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        return;
    std::string site_origin = g_variant_get_string(value, nullptr);
    if (site_origin.empty())
        return;
    namespace parts = varnello::platform::gtk::web_process;
    parts::set_extension(extension);
    parts::guard_top_frame(extension, std::move(site_origin));
    parts::offer_calls(extension);
    parts::offer_raw_take(extension);
    // After the guard: its handler is in place on each page before the window hears of it.
    g_signal_connect(extension, "page-created", G_CALLBACK(say_hello), nullptr);
}
