// The engine moves a fetched body from its network process to the page in small steps, which caps a
// large answer at about a hundred megabytes a second. Here the window hands the bytes over in a memory
// file, read at once into the page's buffer: the top frame's bridge gets `__vnTakeRaw(link)`, a
// promise of the one-time link's bytes as an ArrayBuffer.
#include "platform/gtk/web_extension/messages.hpp"
#include "platform/gtk/web_extension/parts.hpp"
#include "platform/gtk/web_extension/window_reply.hpp"

#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace varnello::platform::gtk::web_process {

namespace {

// Read into a buffer of the engine's own: it keeps its buffers apart from all other memory, and one
// made over our own mapping would end the process.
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

// The reply carries one memory file, or the failure's text.
void on_taken(JSCValue* resolve, JSCValue* reject, WebKitUserMessage* reply, char const* failure) {
    if (reply == nullptr)
        return settle_with_text(reject, failure);
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    if (fds == nullptr || g_unix_fd_list_get_length(fds) != 1) {
        GVariant* text = webkit_user_message_get_parameters(reply);
        bool const said = text != nullptr && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING);
        return settle_with_text(reject,
                                said ? g_variant_get_string(text, nullptr) : "the window sent no bytes");
    }
    int const fd = g_unix_fd_list_get(fds, 0, nullptr); // a copy of ours to close
    ValuePtr const buffer = fd >= 0 ? buffer_of(jsc_value_get_context(resolve), fd) : nullptr;
    if (fd >= 0)
        ::close(fd);
    if (!buffer)
        return settle_with_text(reject, "the answer's bytes could not be read");
    settle(resolve, buffer.get());
}

JSCValue* take_raw(JSCValue* link, gpointer top) {
    GCharPtr const text{jsc_value_to_string(link)};
    WebKitUserMessage* message = webkit_user_message_new(std::string{TakeRawMessage}.c_str(),
                                                         g_variant_new_string(text ? text.get() : ""));
    return promise_of_reply(jsc_context_get_current(), static_cast<TopFrame*>(top)->page_id, message,
                            on_taken);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    offer_to_top_frame(page, frame, "__vnTakeRaw", take_raw);
}

} // namespace

void offer_raw_take(WebKitWebExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}

} // namespace varnello::platform::gtk::web_process
