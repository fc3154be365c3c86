#pragma once

#include "platform/gtk/gobject_ptr.hpp"

#include <webkit2/webkit-web-extension.h>

// What the module's page functions share: each answers a promise that the window's reply to a message
// settles, and each is offered to the top frame's bridge alone.
namespace varnello::platform::gtk::web_process {

using ValuePtr = GObjectPtr<JSCValue>;

// Settles a promise from the window's reply: calls one of the two with the value it makes of the
// reply, or of the failure's text when there is no reply.
using OnReply = void (*)(JSCValue* resolve, JSCValue* reject, WebKitUserMessage* reply, char const* failure);

// A promise of the window's reply to `message` (which this takes), sent for the page `page_id`.
JSCValue* promise_of_reply(JSCContext* context, guint64 page_id, WebKitUserMessage* message,
                           OnReply on_reply);

// A promise refused at once with `text`, for a call the window never sees.
JSCValue* refused_promise(JSCContext* context, char const* text);

// Calls `function` (a promise's resolve or reject) with `value`.
void settle(JSCValue* function, JSCValue* value);
void settle_with_text(JSCValue* function, char const* text);

// The top frame a function was offered to, and its page.
struct TopFrame {
    guint64 page_id;
    GWeakRef frame;
};

// Defines the function `name` on the window of `frame` when it is the top frame, hidden from
// enumeration and deletable: the bridge script takes it off before the page's own scripts run.
// `callback` takes one value and its TopFrame as data, and answers a promise.
void offer_to_top_frame(WebKitWebPage* page, WebKitFrame* frame, char const* name,
                        JSCValue* (*callback)(JSCValue* argument, gpointer top));

// The module's extension, for finding pages by id.
void set_extension(WebKitWebExtension* extension);
// The page of an id; null once it is gone.
WebKitWebPage* page_of(guint64 page_id);

} // namespace varnello::platform::gtk::web_process
