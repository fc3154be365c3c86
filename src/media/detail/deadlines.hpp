#pragma once

#include "core/unique_fd.hpp"
#include "media/detail/busy_timer.hpp"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <vector>

namespace varnello::media::detail {

using Clock = std::chrono::steady_clock;
class DeadlineSweep;

// A connection's socket and its deadline, on its lane's sweep while it lives. The sweep closes the
// socket once the deadline passes, which ends whatever the connection waits for. The socket joins the
// lane's reactor only when it first has to wait: a request whose bytes are there at once and whose
// answer fits the socket's buffer never costs that registration.
class Watched {
public:
    // `step`: how late past its deadline the socket may be closed.
    Watched(core::UniqueFd socket, asio::io_context& lane, std::chrono::milliseconds step);
    ~Watched();
    Watched(Watched const&) = delete;
    Watched& operator=(Watched const&) = delete;

    void expire_in(std::chrono::milliseconds span) { deadline_ = Clock::now() + span; }
    void expire_never() { deadline_ = Clock::time_point::max(); }

    // The socket's descriptor, -1 once closed: taken afresh for every call, since the number may
    // be another file's after the close.
    int fd() { return registered_.is_open() ? registered_.native_handle() : unregistered_.get(); }
    // Until the socket is ready for `wait`: false when it was closed meanwhile or can't be waited for.
    asio::awaitable<bool> wait(asio::ip::tcp::socket::wait_type wait);
    // The socket on the reactor, for a TLS session; nothing when closed or not registrable.
    asio::ip::tcp::socket* registered();
    // Closes the socket now, which ends whatever the connection waits for.
    void close();

private:
    friend class DeadlineSweep;

    asio::ip::tcp::socket registered_;
    core::UniqueFd unregistered_;
    Clock::time_point deadline_ = Clock::time_point::max();
    DeadlineSweep& sweep_;
    std::size_t place_ = 0;
};

// One timer for all the connections of a lane, looking over them every step while there are any:
// setting a deadline is a store, where a timer of each connection's own would be moved in the
// reactor's queue, and its kernel timer reset, at every step of every request. Belongs to the lane's
// context, and runs on its one thread only.
class DeadlineSweep : public asio::execution_context::service {
public:
    using key_type = DeadlineSweep;
    static asio::execution_context::id id;

    explicit DeadlineSweep(asio::execution_context& context);

    void add(Watched& watched, std::chrono::milliseconds step);
    void remove(Watched& watched);

private:
    void shutdown() override {}
    // Closes what is past its deadline: whether any connection is left to look at.
    bool look();

    BusyTimer timer_;
    std::vector<Watched*> watched_;
    std::chrono::milliseconds step_ = std::chrono::milliseconds::max();
};

} // namespace varnello::media::detail
