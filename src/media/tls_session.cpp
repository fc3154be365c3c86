#include "media/detail/tls_session.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <openssl/err.h>

namespace varnello::media::detail {

namespace {
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
}

TlsSession::TlsSession(SSL_CTX* context, asio::ip::tcp::socket& socket)
    : ssl_{SSL_new(context)}, socket_{socket} {
    if (!ssl_)
        return;
    // The descriptor stays the socket's: the SSL's BIO never closes it.
    if (SSL_set_fd(ssl_.get(), socket_.native_handle()) != 1) {
        ssl_.reset();
        return;
    }
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_accept_state(ssl_.get());
}

// Runs `call` until it gets on, waiting for the socket as OpenSSL asks; its result, or -1.
template<typename Call>
asio::awaitable<long> TlsSession::drive(Call call) {
    for (;;) {
        if (!ssl_ || failed_ || !socket_.is_open())
            co_return -1;
        ERR_clear_error();
        long const result = call();
        if (result > 0)
            co_return result;
        auto wait = asio::ip::tcp::socket::wait_read;
        switch (SSL_get_error(ssl_.get(), static_cast<int>(result))) {
        case SSL_ERROR_WANT_READ:
            break;
        case SSL_ERROR_WANT_WRITE:
            wait = asio::ip::tcp::socket::wait_write;
            break;
        default:
            // After a fatal error OpenSSL allows no further call on the session, not even a shutdown.
            failed_ = true;
            co_return -1;
        }
        auto const [error] = co_await socket_.async_wait(wait, use_tuple);
        if (error)
            co_return -1;
    }
}

asio::awaitable<bool> TlsSession::handshake() {
    co_return co_await drive([this] { return long{SSL_do_handshake(ssl_.get())}; }) > 0;
}

asio::awaitable<std::size_t> TlsSession::read_some(std::span<char> into) {
    long const got = co_await drive([this, into]() -> long {
        std::size_t read = 0;
        return SSL_read_ex(ssl_.get(), into.data(), into.size(), &read) == 1 ? static_cast<long>(read) : 0;
    });
    co_return got > 0 ? static_cast<std::size_t>(got) : 0;
}

asio::awaitable<std::size_t> TlsSession::write_some(std::string_view bytes) {
    long const put = co_await drive([this, bytes]() -> long {
        std::size_t written = 0;
        return SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written) == 1
                   ? static_cast<long>(written)
                   : 0;
    });
    co_return put > 0 ? static_cast<std::size_t>(put) : 0;
}

bool TlsSession::kernel_sends() const {
    return ssl_ && BIO_get_ktls_send(SSL_get_wbio(ssl_.get())) > 0;
}

asio::awaitable<std::size_t> TlsSession::sendfile(int fd, std::uint64_t offset, std::size_t count) {
    long const sent = co_await drive([this, fd, offset, count]() -> long {
        return static_cast<long>(SSL_sendfile(ssl_.get(), fd, static_cast<off_t>(offset), count, 0));
    });
    co_return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

asio::awaitable<void> TlsSession::shutdown() {
    if (!ssl_ || failed_)
        co_return;
    // Marking the peer's close_notify as received makes the shutdown complete once ours is written.
    SSL_set_shutdown(ssl_.get(), SSL_RECEIVED_SHUTDOWN);
    co_await drive([this]() -> long {
        int const result = SSL_shutdown(ssl_.get());
        return result >= 0 ? 1 : result;
    });
}

} // namespace varnello::media::detail
