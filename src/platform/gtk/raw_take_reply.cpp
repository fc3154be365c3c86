#include "platform/gtk/raw_take_reply.hpp"

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/held_message.hpp"
#include "platform/gtk/web_extension/messages.hpp"

#include <gio/gunixfdlist.h>

#include <memory>
#include <string>

namespace varnello::platform::gtk {

namespace {

void reply_text(WebKitUserMessage* message, std::string const& text) {
    webkit_user_message_send_reply(message, webkit_user_message_new(std::string{TakeRawMessage}.c_str(),
                                                                    g_variant_new_string(text.c_str())));
}

} // namespace

void reply_raw_take(WebKitWebView* view, WebKitUserMessage* message, WindowSpec::RawTakeHook const& take,
                    OnMain const& on_main) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
        return reply_text(message, "not a link");
    if (!take)
        return reply_text(message, "large answers can't be taken here");
    // The page that is shown, not the view's address, which already names where a navigation is
    // going before it is refused (a link to another host, say).
    WebKitBackForwardListItem* shown =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
    char const* page_uri = shown != nullptr ? webkit_back_forward_list_item_get_uri(shown) : nullptr;
    take(g_variant_get_string(parameters, nullptr), page_uri != nullptr ? page_uri : "",
         [held = HeldMessage{message, on_main}](core::Result<core::UniqueFd> bytes) mutable {
             // Main-thread jobs are copied, and a descriptor can't be.
             auto shared = std::make_shared<core::Result<core::UniqueFd>>(std::move(bytes));
             held.on_main([message = std::move(held.message), shared] {
                 auto& bytes = *shared;
                 if (!bytes)
                     return reply_text(message.get(), bytes.error().text());
                 // The list owns the descriptor from here on.
                 int fd = bytes->release();
                 GObjectPtr<GUnixFDList> fds{g_unix_fd_list_new_from_array(&fd, 1)};
                 webkit_user_message_send_reply(
                     message.get(), webkit_user_message_new_with_fd_list(std::string{TakeRawMessage}.c_str(),
                                                                         nullptr, fds.get()));
             });
         });
}

} // namespace varnello::platform::gtk
