#include "media/media_server.hpp"

#include "core/runtime.hpp"
#include "media/answers.hpp"
#include "media/detail/listening.hpp"
#include "media/random_id.hpp"
#include "platform/host.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <csignal>

namespace varnello::media {

namespace {

using asio::ip::tcp;

asio::awaitable<void> accept_loop(tcp::acceptor acceptor,
                                  std::shared_ptr<detail::Listening const> listening) {
    auto const executor = co_await asio::this_coro::executor;
    for (;;) {
        auto [error, socket] =
            co_await acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
        if (error == asio::error::operation_aborted)
            co_return;
        if (error) {
            // Out of descriptors, most likely: pause instead of spinning until connections end.
            asio::steady_timer pause{executor, std::chrono::milliseconds{20}};
            co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            continue;
        }
        asio::co_spawn(executor, detail::serve_connection(std::move(socket), listening), asio::detached);
    }
}

} // namespace

std::string MediaServer::base() const {
    std::lock_guard lock{base_mutex_};
    return base_;
}

void MediaServer::set_base(std::string base) {
    std::lock_guard lock{base_mutex_};
    base_ = std::move(base);
}

std::string MediaServer::add_file(std::string const& path) {
    std::lock_guard lock{files_mutex_};
    if (auto const found = ids_by_path_.find(path); found != ids_by_path_.end())
        return found->second;
    std::string id = random_hex_id();
    paths_by_id_.emplace(id, path);
    ids_by_path_.emplace(path, id);
    return id;
}

std::optional<std::string> MediaServer::file_path(std::string const& id) const {
    std::lock_guard lock{files_mutex_};
    if (auto const found = paths_by_id_.find(id); found != paths_by_id_.end())
        return found->second;
    return std::nullopt;
}

std::string MediaServer::add_once(std::string bytes) {
    std::string id = random_hex_id();
    std::lock_guard lock{once_mutex_};
    drop_expired_once();
    once_.insert_or_assign(id, Once{std::move(bytes), std::chrono::steady_clock::now() + OnceLifetime});
    return base() + "o/" + id;
}

std::optional<std::string> MediaServer::take_once(std::string const& id) {
    std::lock_guard lock{once_mutex_};
    drop_expired_once();
    auto found = once_.find(id);
    if (found == once_.end())
        return std::nullopt;
    std::string bytes = std::move(found->second.bytes);
    once_.erase(found);
    return bytes;
}

void MediaServer::drop_expired_once() {
    auto const now = std::chrono::steady_clock::now();
    std::erase_if(once_, [now](auto const& entry) { return entry.second.until <= now; });
}

std::shared_ptr<MediaServer> start_media_server(core::Runtime& runtime, platform::Host& host,
                                                ServerOptions options) {
    auto server = std::make_shared<MediaServer>(std::move(options));
    auto identity = make_loopback_identity();
    if (!identity)
        return server;

    asio::error_code error;
    tcp::acceptor acceptor{runtime.executor()};
    tcp::endpoint const loopback{asio::ip::address_v4::loopback(), 0};
    acceptor.open(loopback.protocol(), error);
    if (!error)
        acceptor.bind(loopback, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        return server;
    auto const bound = acceptor.local_endpoint(error);
    if (error)
        return server;

    // sendfile() has no flag against SIGPIPE; a peer that leaves mid-body must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    host.trust_certificate("127.0.0.1", identity->certificate_pem);

    auto listening = std::make_shared<detail::Listening>(
        detail::Listening{server, runtime, std::move(*identity), random_hex_id(),
                          cross_origin_block(server->options().site_origin)});
    server->set_base("https://127.0.0.1:" + std::to_string(bound.port()) + "/" + listening->token + "/");
    runtime.spawn(accept_loop(std::move(acceptor), std::move(listening)));
    return server;
}

} // namespace varnello::media
