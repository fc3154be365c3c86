#include "media/media_server.hpp"

#include "core/runtime.hpp"
#include "core/unique_fd.hpp"
#include "media/answers.hpp"
#include "media/detail/listening.hpp"
#include "media/random_id.hpp"
#include "platform/host.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

namespace varnello::media {

namespace {

using asio::ip::tcp;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Serves an accepted connection on `lane`'s thread, where all of it then runs.
void start_connection(core::UniqueFd accepted, detail::Admission admission, asio::any_io_executor lane) {
    asio::co_spawn(lane, detail::serve_connection(std::move(accepted), std::move(admission)), asio::detached);
}

// Every lane accepts from the one listening socket through a descriptor of its own, so a new
// connection wakes no other thread. A lane keeps what it accepts unless another has fewer
// connections, so that a few long answers don't all share one thread while the other idles.
// Asio's accept makes descriptors a restarted program would inherit; accept4 makes them
// close-on-exec from the start. At the cap a connection that hasn't shown the token makes way for a
// new one; when none is left, a new connection is closed at once, so that waiting peers cost no
// descriptors.
asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<detail::Listening const> listening,
                                  std::size_t lane) {
    auto const executor = co_await asio::this_coro::executor;
    for (;;) {
        auto const [error] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
        if (error == asio::error::operation_aborted)
            co_return;
        for (;;) {
            core::UniqueFd accepted{
                ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)};
            if (!accepted) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    // Out of descriptors, most likely: pause instead of spinning until some close.
                    asio::steady_timer pause{executor, std::chrono::milliseconds{20}};
                    co_await pause.async_wait(use_tuple);
                }
                break;
            }
            std::size_t const target = listening->quietest_lane(lane);
            auto admitted = detail::Admission::take(listening, target);
            // Past the cap and its margin, while connections closed to make way are still ending: a
            // short wait for their places, rather than refusing what may be the page's request.
            for (int waits = 0; !admitted && waits < 20 && listening->has_newcomers(); ++waits) {
                asio::steady_timer pause{executor, std::chrono::milliseconds{5}};
                co_await pause.async_wait(use_tuple);
                if (auto again = detail::Admission::take(listening, target))
                    admitted.emplace(std::move(*again));
            }
            if (!admitted)
                continue;
            // At once on this lane's own thread, else handed to the other lane's.
            auto const there = listening->runtime.lane(target);
            asio::dispatch(
                there, [accepted = std::move(accepted), admitted = std::move(*admitted), there]() mutable {
                    start_connection(std::move(accepted), std::move(admitted), there);
                });
        }
    }
}

// A listening socket on 127.0.0.1 with a port of the system's choice, close-on-exec. The kernel holds a
// new connection until its first bytes arrive (for a second, then hands it over as it is; of many that
// come at once, the kernel keeps some to a later try, 3 or 7 s in): clients speak first, and a
// connection that comes with its request is served without a trip through the reactor, where one taken
// at once would be registered, waited for and removed again. A peer that sends nothing meets its
// first-byte deadline those seconds later, and costs no descriptor meanwhile.
std::optional<tcp::acceptor> listen_on_loopback(asio::any_io_executor executor) {
    core::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!fd)
        return std::nullopt;
    asio::error_code error;
    tcp::acceptor acceptor{executor};
    acceptor.assign(tcp::v4(), fd.get(), error);
    if (error)
        return std::nullopt;
    fd.release();
    acceptor.bind(tcp::endpoint{asio::ip::address_v4::loopback(), 0}, error);
    if (!error) {
        // Without it every connection is handed over at once, as before: slower, no less correct.
        int const hold_seconds = 1;
        (void)::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &hold_seconds,
                           sizeof hold_seconds);
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error)
        return std::nullopt;
    return acceptor;
}

} // namespace

std::size_t default_connection_cap() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 512;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, 16, 512);
}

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

std::string MediaServer::add_once(std::string bytes, std::string origin) {
    return keep_once(Once{std::move(bytes), nullptr, std::move(origin), {}});
}

std::string MediaServer::add_once(std::shared_ptr<core::FileBytes const> range, std::string origin) {
    return keep_once(Once{{}, std::move(range), std::move(origin), {}});
}

std::string MediaServer::keep_once(Once once) {
    // The origin goes into a header line: anything but visible ASCII can't be an origin.
    if (!std::ranges::all_of(once.origin, [](char c) { return c > ' ' && c < 0x7f; }))
        once.origin.clear();
    once.until = std::chrono::steady_clock::now() + OnceLifetime;
    std::string id = random_hex_id();
    std::lock_guard lock{once_mutex_};
    drop_expired_once();
    make_room_for(once);
    once_bytes_ += once.bytes.size();
    once_ranges_ += once.range ? 1 : 0;
    once_.insert_or_assign(id, std::move(once));
    return base() + "o/" + id;
}

void MediaServer::make_room_for(Once const& once) {
    // A new answer makes room among those of its kind: bytes in memory, or open ranges.
    bool const ranged = once.range != nullptr;
    auto const over = [&] {
        return ranged ? once_ranges_ + 1 > options_.once.held_ranges
                      : once_bytes_ + once.bytes.size() > options_.once.held_bytes;
    };
    auto const counts = [ranged](Once const& held) {
        return ranged ? held.range != nullptr : !held.bytes.empty();
    };
    while (over()) {
        auto oldest = once_.end();
        for (auto at = once_.begin(); at != once_.end(); ++at)
            if (counts(at->second) && (oldest == once_.end() || at->second.until < oldest->second.until))
                oldest = at;
        if (oldest == once_.end())
            return;
        forget_once(oldest);
    }
}

MediaServer::Once MediaServer::forget_once(std::map<std::string, Once, std::less<>>::iterator found) {
    Once once = std::move(found->second);
    once_.erase(found);
    once_bytes_ -= once.bytes.size();
    once_ranges_ -= once.range ? 1 : 0;
    return once;
}

std::optional<MediaServer::Once> MediaServer::take_once(std::string const& id) {
    std::lock_guard lock{once_mutex_};
    drop_expired_once();
    auto found = once_.find(id);
    if (found == once_.end())
        return std::nullopt;
    return forget_once(found);
}

core::Result<MediaServer::Once> MediaServer::take_once_link(std::string_view link,
                                                            std::string_view page_origin) {
    std::string const prefix = base() + "o/";
    if (prefix.size() == 2 || !link.starts_with(prefix))
        return std::unexpected(core::Error::argument("not a link of this program's"));
    std::lock_guard lock{once_mutex_};
    drop_expired_once();
    auto found = once_.find(link.substr(prefix.size()));
    if (found == once_.end())
        return std::unexpected(
            core::Error::failed("the answer is gone: it was taken, or left for over a minute"));
    std::string_view const owner = found->second.origin.empty() ? options_.site_origin : found->second.origin;
    if (owner != page_origin)
        return std::unexpected(core::Error::failed("the answer is another page's"));
    return forget_once(found);
}

void MediaServer::drop_expired_once() {
    auto const now = std::chrono::steady_clock::now();
    for (auto at = once_.begin(); at != once_.end();) {
        auto const next = std::next(at);
        if (at->second.until <= now)
            forget_once(at);
        at = next;
    }
}

std::shared_ptr<MediaServer> start_media_server(core::Runtime& runtime, platform::Host& host,
                                                ServerOptions options) {
    auto server = std::make_shared<MediaServer>(std::move(options));
    auto identity = make_loopback_identity();
    if (!identity)
        return server;

    auto acceptor = listen_on_loopback(runtime.lane(0));
    if (!acceptor)
        return server;
    asio::error_code error;
    auto const bound = acceptor->local_endpoint(error);
    if (error)
        return server;
    std::vector<tcp::acceptor> acceptors;
    for (std::size_t lane = 1; lane < runtime.lane_count(); ++lane) {
        core::UniqueFd copy{::fcntl(acceptor->native_handle(), F_DUPFD_CLOEXEC, 0)};
        tcp::acceptor& added = acceptors.emplace_back(runtime.lane(lane));
        added.assign(tcp::v4(), copy.get(), error);
        if (error)
            return server;
        copy.release();
    }
    acceptors.insert(acceptors.begin(), std::move(*acceptor));

    // sendfile() has no flag against SIGPIPE; a peer that leaves mid-body must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    host.trust_certificate("127.0.0.1", identity->certificate_pem);

    ConnectionLimits const& limits = server->options().limits;
    auto listening = std::make_shared<detail::Listening>(
        server, runtime, std::move(*identity), random_hex_id(),
        cross_origin_block(server->options().site_origin),
        limits.max_connections > 0 ? limits.max_connections : default_connection_cap(),
        std::make_unique<std::atomic<std::size_t>[]>(runtime.lane_count()));
    server->set_base("https://127.0.0.1:" + std::to_string(bound.port()) + "/" + listening->token + "/");
    for (std::size_t lane = 0; lane < acceptors.size(); ++lane)
        runtime.spawn(accept_loop(std::move(acceptors[lane]), listening, lane), runtime.lane(lane));
    return server;
}

} // namespace varnello::media
