#pragma once

#include "media/media_server.hpp"
#include "media/tls_identity.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>
#include <string>

namespace varnello::media::detail {

// What every connection of one listener shares; fixed once the listener is bound.
struct Listening {
    std::shared_ptr<MediaServer> server;
    core::Runtime& runtime;
    TlsIdentity tls;
    std::string token;
    std::string cross_origin; // the block every answer carries
};

// Serves one request on an accepted connection, TLS or plain as its first byte says, then closes it.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket,
                                       std::shared_ptr<Listening const> listening);

} // namespace varnello::media::detail
