#pragma once

#include "core/cancel_token.hpp"
#include "core/error.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::net {

// How long a connection may carry nothing either way before a request on it counts as dropped.
inline constexpr std::chrono::milliseconds DefaultSilenceLimit{60'000};

struct HttpHeader {
    std::string name{};
    std::string value{};
};

// A request body produced in chunks by the caller, pulled as the connection drains.
struct HttpBody {
    // Sent as Content-Length; the chunks must add up to exactly this many bytes.
    std::uint64_t size_bytes = 0;
    // Replaces `chunk` with the next bytes of the body (never empty while bytes remain). Runs in the
    // requesting coroutine, one call at a time; a failure aborts the request.
    std::function<asio::awaitable<core::Result<void>>(std::string& chunk)> next{};
    // The body is about to be sent again from its first byte (a reused connection died under it, or a
    // redirect): restart the position and anything computed over the bytes so far.
    std::function<void()> rewind{};
};

// The final answer's status line and headers, after any redirects.
struct HttpHead {
    long status = 0;
    std::vector<HttpHeader> headers{}; // in the order received; names as sent by the peer

    // The first header of that name (ignoring ASCII case).
    std::optional<std::string_view> header(std::string_view name) const;
};

// Receives the answer. `head` runs once, before the first body chunk (or at the end for an empty
// body); a failure from it stops the request. `body` runs for each chunk in order; the client reads
// no further from the connection than its buffer while a call is running, which is the back-pressure.
//
// With `write` instead of `body`, `head` and `write` run on the client's own thread, each chunk
// straight from the connection's receive buffer, and nothing is read on while they run: no copy and
// no hand-over. Only a dedicated client takes such a request, since its thread waits on them. They
// may still run, briefly, after `fetch` has ended in a cancellation, until the client lets the
// request go; so they own what they use (by shared pointer) rather than point into the caller.
struct HttpSink {
    std::function<core::Result<void>(HttpHead const&)> head{};
    std::function<asio::awaitable<core::Result<void>>(std::span<char const> chunk)> body{};
    std::function<core::Result<void>(std::span<char const> chunk)> write{};
};

struct HttpRequest {
    std::string method = "GET";
    std::string url{}; // sent exactly as given: no re-encoding, reordering or dot-segment removal
    std::vector<HttpHeader> headers{};
    std::optional<HttpBody> body{};
    HttpSink sink{};                               // without a body function the answer's body is dropped
    std::optional<core::CancelToken> token{};      // stops the request within a few milliseconds
    std::size_t receive_buffer_bytes = 512 * 1024; // answer bytes held while `sink.body` runs
    // The whole request, connecting included; without one a request runs while data keeps moving.
    std::optional<std::chrono::milliseconds> time_limit{};
    // Nothing sent or received for this long (waits on the caller's side aside) fails the request
    // with "nothing moved either way for …"; sent data left unacknowledged this long fails it too.
    std::chrono::milliseconds silence_limit = DefaultSilenceLimit;
};

// Who a client serves. The shared one carries every request of the process, so nothing may make
// its thread wait. A dedicated one serves one job (a download), whose sinks may write to the disk
// on its thread: a slow disk then holds up that job alone.
enum class ClientRole { shared, dedicated };

// An HTTP/1.1 client: one connection pool driven by one thread of its own, so awaiting a request
// never blocks the awaiting thread. `http_client()` is the process-wide one; a dedicated client
// lives as long as the job it serves, and destroying it waits for its thread's current sink call.
//
// Only http and https are spoken, for the first request and for every redirect. `fetch` answers the
// final head once the whole answer has been handed to the sink. Failures: the text of
// `check_http_url` for any other link, before anything is opened; "a redirect led to a link that is
// not http or https"; "cancelled" when the token stopped it; a sink or body failure as the sink or
// body gave it, after the client's own text when the body broke ("error sending the request body ←
// early eof"); a sink with `write` on the shared client fails before anything is opened; any other
// failure as the client's text followed by its causes, each after " ← ".
class HttpClient {
public:
    explicit HttpClient(ClientRole role = ClientRole::shared);
    ~HttpClient();
    HttpClient(HttpClient const&) = delete;
    HttpClient& operator=(HttpClient const&) = delete;

    // FIXME: GCC 12 destroys a braced temporary argument inside a co_await expression twice; pass
    // a named request (std::move it in).
    asio::awaitable<core::Result<HttpHead>> fetch(HttpRequest request);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The one client of the process, built on first use from any thread.
HttpClient& http_client();

// Trusts this PEM certificate for https besides the system's, in requests made from now on. Only
// test builds call it, for their loopback site.
void trust_certificate(std::string_view pem);

// Fails with "only http and https links can be used" unless `url` starts with "http://" or
// "https://" (in any letter case): a link names a peer to talk to, never a file or another protocol.
core::Result<void> check_http_url(std::string_view url);

// Whether a failure of `fetch` is the refusal of a link that is not http or https, the first one or
// a redirect's: trying again cannot help.
bool is_refused_link(core::Error const& error);

// Whether `name` is an HTTP token and `value` holds no CR, LF or NUL: what may go on a header line.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

} // namespace varnello::net
