/*
 * Streams one HTTP answer into a caller's sink and holds it to a byte limit. The head and body
 * callbacks of the request share a Received record with the coroutine that awaits the client, and
 * that record decides what the caller gets. A status outside 200 to 299 comes back as a plain
 * value, so callers must check it; errors are for transfers that failed.
 */
#include "system/http_fetch.hpp"

#include "net/http_client.hpp"

#include <charconv>
#include <memory>

namespace varnello::system {

namespace {

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

core::Error too_long(std::uint64_t limit) {
    return core::Error::failed("the answer is longer than " + std::to_string(limit) + " bytes");
}

// What the sink callbacks share with the awaiting coroutine.
struct Received {
    // Stays 0 until the head callback runs, which is how fetch_limited tells a refusal from no
    // answer at all.
    long status = 0;
    std::uint64_t bytes = 0;
};

// Built outside the coroutine: GCC 12 mishandles lambdas that capture a coroutine's parameters.
net::HttpRequest make_request(FetchRequest wanted, BodySink sink, std::shared_ptr<Received> received) {
    std::uint64_t const limit = wanted.limit_bytes;
    net::HttpRequest request;
    request.url = std::move(wanted.url);
    request.headers.push_back({"Accept", std::move(wanted.accept)});
    if (wanted.time_limit.count() > 0)
        request.time_limit = wanted.time_limit;
    request.sink.head = [received, limit](net::HttpHead const& head) -> core::Result<void> {
        received->status = head.status;
        // A refusal ends here: its status is the answer, its body is of no use.
        if (!is_success(head.status))
            return std::unexpected(core::Error::http("refused"));
        // With a limit of 100, a stated 101 fails before the sink gets a byte, and so does a
        // length too big for 64 bits. A length that doesn't parse is passed over, since the body
        // callback counts anyway.
        if (auto const stated = head.header("content-length")) {
            std::uint64_t length = 0;
            auto const [end, error] =
                std::from_chars(stated->data(), stated->data() + stated->size(), length);
            if (error == std::errc::result_out_of_range || (error == std::errc{} && length > limit))
                return std::unexpected(too_long(limit));
        }
        return {};
    };
    request.sink.body = [received, limit, sink = std::move(sink)](
                            std::span<char const> chunk) -> asio::awaitable<core::Result<void>> {
        // Counted before the sink runs: with a limit of 10 and chunks of 6 and 5, the second chunk
        // is refused whole.
        received->bytes += chunk.size();
        if (received->bytes > limit)
            co_return std::unexpected(too_long(limit));
        co_return co_await sink(chunk);
    };
    return request;
}

asio::awaitable<core::Result<long>> fetch_limited(FetchRequest wanted, BodySink sink) {
    auto received = std::make_shared<Received>();
    auto request = make_request(std::move(wanted), std::move(sink), received);
    auto const head = co_await net::http_client().fetch(std::move(request));
    // Must come before the check of `head`: the head callback turned the refusal into an error,
    // which would otherwise hide a status such as 404.
    if (received->status != 0 && !is_success(received->status))
        co_return received->status;
    if (!head)
        co_return std::unexpected(head.error());
    co_return head->status;
}

} // namespace

Fetch http_fetch() {
    return fetch_limited;
}

} // namespace varnello::system
