#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace varnello::media::detail {

// Server-side TLS straight on a connection's non-blocking socket, so a body goes out in writes of
// many records and, where the kernel does the record layer, by sendfile. Every call fails at once
// once the socket is closed (its deadline): the descriptor's number may already be someone else's.
class TlsSession {
public:
    // `already_read`: the bytes taken from the socket to tell TLS from plain HTTP, which the session
    // reads first.
    TlsSession(SSL_CTX* context, asio::ip::tcp::socket& socket, std::string_view already_read);
    TlsSession(TlsSession const&) = delete;
    TlsSession& operator=(TlsSession const&) = delete;

    bool valid() const { return ssl_ != nullptr; }
    asio::awaitable<bool> handshake();
    // Bytes read into `into`; 0 when the peer closed or anything failed.
    asio::awaitable<std::size_t> read_some(std::span<char> into);
    // Bytes taken from `bytes`, at least one; 0 on failure.
    asio::awaitable<std::size_t> write_some(std::string_view bytes);
    // Whether sendfile() works: the kernel encrypts on this connection.
    bool kernel_sends() const;
    // Bytes of `fd` sent from `offset`, at most `count`; 0 on failure.
    asio::awaitable<std::size_t> sendfile(int fd, std::uint64_t offset, std::size_t count);
    // Sends close_notify without waiting for the peer's.
    asio::awaitable<void> shutdown();

private:
    template<typename Call>
    asio::awaitable<long> drive(Call call);

    struct FreeSsl {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    // Read through the SSL's read BIO, so declared before the SSL that holds it.
    struct AlreadyRead {
        std::string bytes;
        std::size_t used = 0;
    } already_read_;
    std::unique_ptr<SSL, FreeSsl> ssl_;
    asio::ip::tcp::socket& socket_;
    bool failed_ = false;
};

} // namespace varnello::media::detail
