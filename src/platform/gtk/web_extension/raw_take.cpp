// The engine moves a fetched body from its network process to the page in small steps, which caps a
// large answer at about a hundred megabytes a second. Here the window hands the bytes over in a memory
// file, read at once into the page's buffer: the top frame's bridge gets `__vnTakeRaw(link)`, a promise
// of the one-time link's bytes as an ArrayBuffer, and takes it off the window object before the
// page's own scripts run.
#include "platform/gtk/web_extension/messages.hpp"
#include "platform/gtk/web_extension/parts.hpp"

#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

WebKitWebExtension* module_extension = nullptr;

struct ValueUnref {
    void operator()(JSCValue* value) const noexcept { g_object_unref(value); }
};
using ValuePtr = std::unique_ptr<JSCValue, ValueUnref>;

// A call waiting for the window's reply. The page is named by id: it may be gone by then.
struct Take {
    guint64 page_id;
    std::string link;
    ValuePtr resolve;
    ValuePtr reject;
};

void settle(JSCValue* function, JSCValue* value) {
    ValuePtr{jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE)};
}

void refuse(Take const& take, char const* text) {
    ValuePtr const value{jsc_value_new_string(jsc_value_get_context(take.reject.get()), text)};
    settle(take.reject.get(), value.get());
}

// Read into a buffer of the engine's own: it keeps its buffers apart from all other memory, and one
// made over our mapping would end the process.
ValuePtr buffer_of(JSCContext* context, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0)
        return nullptr;
    auto const size = static_cast<std::size_t>(info.st_size);
    ValuePtr const array{jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size)};
    if (!array || !jsc_value_is_typed_array(array.get()))
        return nullptr;
    gsize length = 0;
    auto* data = static_cast<char*>(jsc_value_typed_array_get_data(array.get(), &length));
    if (length != size)
        return nullptr;
    std::size_t done = 0;
    while (done < size) {
        ssize_t const n = ::pread(fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return nullptr;
        done += static_cast<std::size_t>(n);
    }
    return ValuePtr{jsc_value_typed_array_get_buffer(array.get())};
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Take> const take{static_cast<Take*>(data)};
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (reply == nullptr) {
        refuse(*take, error != nullptr ? error->message : "the window did not answer");
        g_clear_error(&error);
        return;
    }
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    if (fds == nullptr || g_unix_fd_list_get_length(fds) != 1) {
        GVariant* text = webkit_user_message_get_parameters(reply);
        bool const said = text != nullptr && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING);
        refuse(*take, said ? g_variant_get_string(text, nullptr) : "the window sent no bytes");
        g_object_unref(reply);
        return;
    }
    int const fd = g_unix_fd_list_get(fds, 0, nullptr); // a copy of ours to close
    g_object_unref(reply);
    ValuePtr buffer = fd >= 0 ? buffer_of(jsc_value_get_context(take->resolve.get()), fd) : nullptr;
    if (fd >= 0)
        ::close(fd);
    if (!buffer)
        return refuse(*take, "the answer's bytes could not be mapped");
    settle(take->resolve.get(), buffer.get());
}

void start_take(JSCValue* resolve, JSCValue* reject, gpointer data) {
    std::unique_ptr<Take> take{static_cast<Take*>(data)};
    take->resolve.reset(JSC_VALUE(g_object_ref(resolve)));
    take->reject.reset(JSC_VALUE(g_object_ref(reject)));
    WebKitWebPage* page = webkit_web_extension_get_page(module_extension, take->page_id);
    if (page == nullptr)
        return refuse(*take, "the page is gone");
    WebKitUserMessage* message =
        webkit_user_message_new(std::string{varnello::platform::gtk::TakeRawMessage}.c_str(),
                                g_variant_new_string(take->link.c_str()));
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, take.release());
}

// `__vnTakeRaw(link)`: a promise of the link's bytes.
JSCValue* take_raw(JSCValue* link, gpointer page_id) {
    JSCContext* context = jsc_context_get_current();
    auto take = std::make_unique<Take>(Take{GPOINTER_TO_SIZE(page_id), {}, nullptr, nullptr});
    if (jsc_value_is_string(link)) {
        char* text = jsc_value_to_string(link);
        take->link = text;
        g_free(text);
    }
    // The executor runs at once and owns the call from then on.
    return jsc_value_new_promise(context, start_take, take.release());
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame))
        return;
    JSCContext* context =
        webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    static_assert(sizeof(guint64) <= sizeof(gpointer));
    ValuePtr const function{jsc_value_new_function(context, "__vnTakeRaw", G_CALLBACK(take_raw),
                                                   GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr,
                                                   JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE)};
    ValuePtr const global{jsc_context_get_global_object(context)};
    // Not enumerable, and deletable: the bridge takes it off before the page's scripts run.
    jsc_value_object_define_property_data(global.get(), "__vnTakeRaw", JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          function.get());
    g_object_unref(context);
}

} // namespace

namespace varnello::platform::gtk::web_process {

void offer_raw_take(WebKitWebExtension* extension) {
    module_extension = extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}

} // namespace varnello::platform::gtk::web_process
