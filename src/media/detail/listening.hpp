#pragma once

#include "core/unique_fd.hpp"
#include "media/media_server.hpp"
#include "media/tls_identity.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace varnello::media::detail {

class Watched;

// A connection that hasn't shown the run's token yet.
struct Newcomer {
    Watched* watched;           // touched on its lane only; none once it showed the token or ended
    asio::any_io_executor lane; // where it runs
    bool listed = true;         // in Listening::newcomers, under its mutex
};

// What every connection of one listener shares; fixed once the listener is bound, but for the count
// and the newcomers.
struct Listening {
    std::shared_ptr<MediaServer> server;
    core::Runtime& runtime;
    TlsIdentity tls;
    std::string token;
    std::string cross_origin; // the block every answer carries
    std::size_t max_connections;
    // Connections open on each of the runtime's lanes.
    std::unique_ptr<std::atomic<std::size_t>[]> open_on_lane;
    mutable std::atomic<std::size_t> open_connections{0};
    // Connections that haven't shown the token yet, oldest first: at the cap these make way, so that
    // no number of idle peers keeps out a request of the page's.
    mutable std::mutex newcomers_mutex;
    mutable std::list<std::shared_ptr<Newcomer>> newcomers;

    // The lane with the fewest connections; `own` unless another has fewer.
    std::size_t quietest_lane(std::size_t own) const;
    // Closes the oldest connection that hasn't shown the token, on its lane: whether there was one.
    bool close_oldest_newcomer() const;
    bool has_newcomers() const;
};

// One connection's place under the listener's cap, given back when the connection ends.
class Admission {
public:
    // A place on `lane`. At the cap, the oldest connection that hasn't shown the token is closed to make
    // way, and the place taken while it closes (a few over the cap at most); nothing when none is left
    // to close.
    static std::optional<Admission> take(std::shared_ptr<Listening const> listening, std::size_t lane);
    Admission(Admission&&) noexcept = default;
    Admission& operator=(Admission&&) = delete;
    ~Admission();

    Listening const& listening() const { return *listening_; }

private:
    Admission(std::shared_ptr<Listening const> listening, std::size_t lane)
        : listening_{std::move(listening)}, lane_{lane} {}
    std::shared_ptr<Listening const> listening_;
    std::size_t lane_;
};

// Serves one request on an accepted connection, TLS or plain as its first byte says, then closes it.
// Runs on a lane of the runtime, whose one thread all of it then runs on.
asio::awaitable<void> serve_connection(core::UniqueFd socket, Admission admission);

} // namespace varnello::media::detail
