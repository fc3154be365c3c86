/*
 * Turns a request into a configured curl easy handle inside a fresh exchange, without starting the
 * transfer. Headers are checked and collected first, then the handle's options are set, then the
 * method and body, and last the limits and sink functions kept in the exchange itself. curl is
 * given raw pointers into the exchange (header list, error buffer, callback data, certificate
 * text), so the exchange must stay alive at one address for as long as the handle is in use. A
 * failure returns early, and the half-built exchange goes with its only shared pointer.
 */
#include "net/request_setup.hpp"

#include "net/curl_callbacks.hpp"
#include "net/header_text.hpp"
#include "net/trusted_certificates.hpp"

#include <algorithm>

namespace varnello::net {

namespace {

constexpr char UserAgent[] = "VarnelloDesktop/" VARNELLO_VERSION;
// Covers the whole connection phase: name lookup, TCP connect and TLS handshake.
constexpr long ConnectTimeoutMs = 30'000;
constexpr long KeepAliveIdleSeconds = 15;
constexpr long KeepAliveIntervalSeconds = 15;
// A tenth redirect is still followed; an eleventh ends the transfer with an error.
constexpr long MaxRedirects = 10;
// A pooled connection idle for longer than this is closed instead of reused.
constexpr long IdleConnectionSeconds = 90;
constexpr long ReceiveBufferBytes = 256 * 1024;
constexpr long UploadBufferBytes = 256 * 1024;
// Links name web peers only: never local files, mail, directory or terminal protocols.
constexpr char Protocols[] = "http,https";

core::Error cannot_create() {
    return core::Error::failed("couldn't create a request");
}

// Appends `line` to the exchange's header list.
bool add_header_line(Exchange& x, std::string const& line) {
    // On failure curl_slist_append returns null and leaves the old list whole, so the exchange
    // goes on owning it.
    curl_slist* grown = curl_slist_append(x.header_list.get(), line.c_str());
    if (!grown)
        return false;
    (void)x.header_list.release();
    // Once the list has an entry, appending returns the same head, so a reset without the release
    // above would free the list just extended.
    x.header_list.reset(grown);
    return true;
}

// Stops at the first bad header. The checks come before the skip below, so a malformed
// Content-Length is refused even when the body's own length would replace it.
core::Result<void> set_headers(Exchange& x, HttpRequest const& request) {
    for (auto const& h : request.headers) {
        if (!valid_header_name(h.name))
            return std::unexpected(core::Error::failed("invalid header name \"" + h.name + "\""));
        // A CR or LF would end the line early and let the value add header lines of its own.
        if (!valid_header_value(h.value))
            return std::unexpected(core::Error::failed("invalid header value for \"" + h.name + "\""));
        // With a body its length is ours to state.
        if (request.body && (iequals(h.name, "content-length") || iequals(h.name, "transfer-encoding")))
            continue;
        // curl drops a header written "Name:" and sends "Name;" as an empty one.
        if (!add_header_line(x, h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
            return std::unexpected(cannot_create());
    }
    // Waiting for "100 Continue" costs a round trip or a second per request; storage answers
    // refusals at once anyway.
    if (request.body && !add_header_line(x, "Expect:"))
        return std::unexpected(cannot_create());
    return {};
}

// PUT follows from the upload option and GET is a fresh handle's default, so neither is named.
// CUSTOMREQUEST changes only the word sent, not how curl runs the transfer. The comparisons are
// case-sensitive: "put" with a body goes out as "put".
void set_method_and_body(Exchange& x, HttpRequest const& request) {
    CURL* easy = x.easy.get();
    if (request.body) {
        x.body_size_bytes = request.body->size_bytes;
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body->size_bytes));
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, UploadBufferBytes);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, &x);
        // curl seeks back to the start when it must send the body again, as after a reused
        // connection died.
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_seek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &x);
        if (request.method != "PUT")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "HEAD") {
        // With HEAD as a mere custom name, curl would wait for a body that never comes.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

} // namespace

core::Result<std::shared_ptr<Exchange>> prepare_exchange(HttpRequest const& request) {
    auto x = std::make_shared<Exchange>();
    x->easy.reset(curl_easy_init());
    if (!x->easy)
        return std::unexpected(cannot_create());
    CURL* easy = x->easy.get();
    TRY(set_headers(*x, request));

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // A libcurl that can't keep requests and redirects to http and https must not send them.
    if (curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, Protocols) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, Protocols) != CURLE_OK)
        return std::unexpected(core::Error::failed("couldn't limit the request to http and https"));
    // Signed storage links must reach the server byte for byte.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, UserAgent);
    // curl keeps only the pointer and doesn't copy the list, so this must follow set_headers: the
    // head is null until the first append.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, x->header_list.get());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, KeepAliveIdleSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, KeepAliveIntervalSeconds);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, on_socket_options);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, x.get());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, IdleConnectionSeconds);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // The exchange shares ownership of the text, so the raw pointer given to curl stays valid even
    // if trust_certificate installs a longer text meanwhile.
    if ((x->trusted_pem = trusted_pem())) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, add_trusted);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, x->trusted_pem.get());
    }
    // Keeps curl from using signals for timeouts, which don't mix with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, ReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, x->error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, x.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, x.get());
    set_method_and_body(*x, request);

    // Zero means "no limit" to curl, so a limit of 0 ms is raised to 1 ms.
    if (request.time_limit)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<std::int64_t>(request.time_limit->count(), 1)));
    x->silence_limit = std::max(request.silence_limit, std::chrono::milliseconds{1});

    x->keep_body = static_cast<bool>(request.sink.body);
    // `write` wins when both functions are set. The exchange gets its own copies of `head` and
    // `write`, so they don't depend on the request's lifetime.
    if (request.sink.write) {
        x->head_here = request.sink.head;
        x->write_here = request.sink.write;
        x->keep_body = false;
    }
    x->receive_limit_bytes = std::max<std::size_t>(request.receive_buffer_bytes, 1);
    return x;
}

} // namespace varnello::net
