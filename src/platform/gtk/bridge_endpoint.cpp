#include "platform/gtk/bridge_endpoint.hpp"

#include "platform/gtk/bridge_call.hpp"
#include "platform/gtk/gobject_ptr.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>

namespace varnello::platform::gtk {

namespace {

// The answer is a URL the bridge script fetches the raw bytes from.
constexpr char RawLinkType[] = "application/x-vn-raw-link";
// A failed call: its text for the page. It goes out as a successful response, so that the inspector
// never reports a call's failure as a network error.
constexpr char FailureType[] = "application/x-vn-failure; charset=utf-8";

void finish(WebKitURISchemeRequest* request, std::string const& origin, int status, char const* type,
            std::string body) {
    // The bytes stay in the string they came in; GLib hands it back when the engine is done.
    auto held = std::make_unique<std::string>(std::move(body));
    GBytesPtr const bytes{g_bytes_new_with_free_func(
        held->data(), held->size(),
        [](gpointer text) { std::unique_ptr<std::string>{static_cast<std::string*>(text)}; }, held.get())};
    held.release();
    GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
    gint64 const size = static_cast<gint64>(g_bytes_get_size(bytes.get()));

    GObjectPtr<WebKitURISchemeResponse> response{webkit_uri_scheme_response_new(stream.get(), size)};
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The type goes in the headers: headers set on the response replace the one given on its own, and
    // the page tells raw bytes from JSON by it.
    soup_message_headers_replace(headers, "Content-Type", type);
    // Only the calling frame's own origin may read the answer.
    if (!origin.empty())
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string command_name(WebKitURISchemeRequest* request) {
    char const* path = webkit_uri_scheme_request_get_path(request);
    if (path == nullptr)
        return {};
    std::string_view text{path};
    if (text.starts_with("/"))
        text.remove_prefix(1);
    GCharPtr decoded{g_uri_unescape_string(std::string{text}.c_str(), nullptr)};
    return decoded ? std::string{decoded.get()} : std::string{};
}

} // namespace

BridgeEndpoint::BridgeEndpoint(WebKitWebContext* context, std::string main_label, MainView main_view,
                               OnMain on_main)
    : main_label_{std::move(main_label)}, main_view_{std::move(main_view)}, on_main_{std::move(on_main)} {
    std::string const scheme{platform::BridgeScheme};
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void BridgeEndpoint::on_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<BridgeEndpoint*>(self)->handle(request);
}

// The caller is checked before a byte of the body is read, so a frame that may not call anything
// can't make the window take in its body; the body is then read off the main loop's back, in
// chunks, up to what a command can use.
void BridgeEndpoint::handle(WebKitURISchemeRequest* request) {
    std::string origin;
    std::optional<std::uint64_t> declared_length;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (char const* value = soup_message_headers_get_one(headers, "Origin"))
            origin = value;
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
            declared_length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    }
    // An opaque origin can't be granted anything, and can't be answered by name either.
    if (origin == "null")
        origin.clear();

    PageCall call;
    call.window = webkit_uri_scheme_request_get_web_view(request) == main_view_() ? main_label_ : "";
    call.origin = origin;
    call.name = command_name(request);
    if (gate_)
        if (auto admitted = gate_(call); !admitted)
            return finish(request, origin, 200, FailureType, admitted.error().text());
    if (declared_length && *declared_length > MaxBodyBytes)
        return finish(request, origin, 200, FailureType, too_large(call.name));

    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr)
        return run(request, std::move(call), {});
    auto read = std::make_unique<BodyRead>(
        BodyRead{this, take_ref(request), GObjectPtr<GInputStream>{stream}, std::move(call), {}, {}});
    read_more(std::move(read));
}

void BridgeEndpoint::read_more(std::unique_ptr<BodyRead> read) {
    // Taken before the call: its arguments may be worked out in any order, the release first.
    GInputStream* stream = read->stream.get();
    char* into = read->chunk.data();
    gsize const size = read->chunk.size();
    g_input_stream_read_async(
        stream, into, size, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<BodyRead> read{static_cast<BodyRead*>(data)};
            GError* raw = nullptr;
            gssize const got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw);
            GErrorPtr error{raw};
            WebKitURISchemeRequest* request = read->request.get();
            std::string const& origin = read->call.origin;
            if (got < 0)
                return finish(request, origin, 200, FailureType,
                              "the arguments of `" + read->call.name +
                                  "` could not be read: " + (error ? error->message : "unknown failure"));
            if (got == 0)
                return read->endpoint->run(request, std::move(read->call), read->body);
            if (read->body.size() + static_cast<gsize>(got) > MaxBodyBytes)
                return finish(request, origin, 200, FailureType, too_large(read->call.name));
            read->body.append(read->chunk.data(), static_cast<std::size_t>(got));
            BridgeEndpoint* endpoint = read->endpoint;
            endpoint->read_more(std::move(read));
        },
        read.release());
}

void BridgeEndpoint::run(WebKitURISchemeRequest* request, PageCall call, std::string const& body) {
    std::string const origin = call.origin;
    auto args = call_args(call.name, body);
    if (!args)
        return finish(request, origin, 200, FailureType, args.error().text());
    call.args = std::move(*args);
    if (!handler_)
        return finish(request, origin, 200, FailureType, "Command " + call.name + " not found");

    auto held = take_ref(request);
    // The reply may come from any thread; the engine is only touched on the main thread.
    // The endpoint lives as long as the application, past every reply.
    PageReply reply = [this, held = std::shared_ptr<WebKitURISchemeRequest>(held.release(), GObjectUnref{}),
                       origin](core::Result<core::Answer> result) {
        on_main_([this, held, origin, result = std::move(result)]() mutable {
            if (!result)
                return finish(held.get(), origin, 200, FailureType, result.error().text());
            if (result->kind == core::Answer::Kind::Json)
                return finish(held.get(), origin, 200, "application/json", std::move(result->body));
            bool const ranged = result->file != nullptr;
            if (raw_link_ && (ranged || result->body.size() >= raw_link_from_bytes_))
                if (auto link = raw_link_(*result, origin))
                    return finish(held.get(), origin, 200, RawLinkType, std::move(*link));
            // Ranges come only while links can be made (the page calls' handler is told).
            if (ranged)
                return finish(held.get(), origin, 200, FailureType, "the answer's bytes could not be sent");
            finish(held.get(), origin, 200, "application/octet-stream", std::move(result->body));
        });
    };
    handler_(std::move(call), std::move(reply));
}

} // namespace varnello::platform::gtk
