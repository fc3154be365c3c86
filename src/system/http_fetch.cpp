#include "system/http_fetch.hpp"

#include "net/http_client.hpp"

#include <memory>

namespace varnello::system {

namespace {

asio::awaitable<core::Result<HttpReply>> fetch_whole(std::string url, std::string accept) {
    // Shared with the sink, which the client may still hold after the request ends.
    auto body = std::make_shared<std::string>();
    net::HttpRequest request;
    request.url = std::move(url);
    request.headers.push_back({"Accept", std::move(accept)});
    request.sink.body = [body](std::span<char const> chunk) -> asio::awaitable<core::Result<void>> {
        body->append(chunk.data(), chunk.size());
        co_return core::Result<void>{};
    };
    auto head = co_await net::http_client().fetch(std::move(request));
    if (!head)
        co_return std::unexpected(std::move(head).error());
    co_return HttpReply{head->status, std::move(*body)};
}

} // namespace

Fetch http_fetch() {
    return fetch_whole;
}

} // namespace varnello::system
