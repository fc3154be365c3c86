#pragma once

#include "media/media_server.hpp"
#include "media/tls_identity.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace varnello::media::detail {

// What every connection of one listener shares; fixed once the listener is bound, but for the count.
struct Listening {
    std::shared_ptr<MediaServer> server;
    core::Runtime& runtime;
    TlsIdentity tls;
    std::string token;
    std::string cross_origin; // the block every answer carries
    std::size_t max_connections;
    mutable std::atomic<std::size_t> open_connections{0};
};

// One connection's place under the listener's cap, given back when the connection ends.
class Admission {
public:
    // Nothing when the cap is reached.
    static std::optional<Admission> take(std::shared_ptr<Listening const> listening);
    Admission(Admission&&) noexcept = default;
    Admission& operator=(Admission&&) = delete;
    ~Admission();

    Listening const& listening() const { return *listening_; }

private:
    explicit Admission(std::shared_ptr<Listening const> listening) : listening_{std::move(listening)} {}
    std::shared_ptr<Listening const> listening_;
};

// Serves one request on an accepted connection, TLS or plain as its first byte says, then closes it.
// The socket's executor must be a strand of its own.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, Admission admission);

} // namespace varnello::media::detail
