#include "media/detail/tls_session.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <openssl/err.h>

#include <algorithm>
#include <cstring>

namespace varnello::media::detail {

namespace {
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// The control OpenSSL sends a BIO to hand its record layer to the kernel; its name is internal.
constexpr int SetKernelTls = 72;

// A read BIO that gives the bytes already read first and then reads the socket behind it. It never
// reads ahead, so once those bytes are used up OpenSSL sees the socket as it is.
template<typename AlreadyRead>
struct AlreadyReadBio {
    static AlreadyRead& of(BIO* bio) { return *static_cast<AlreadyRead*>(BIO_get_data(bio)); }
    static std::size_t left(BIO* bio) { return of(bio).bytes.size() - of(bio).used; }

    static int read(BIO* bio, char* into, std::size_t size, std::size_t* read) {
        BIO_clear_retry_flags(bio);
        if (std::size_t const n = std::min(size, left(bio)); n > 0) {
            AlreadyRead& already = of(bio);
            std::memcpy(into, already.bytes.data() + already.used, n);
            already.used += n;
            *read = n;
            return 1;
        }
        int const result = BIO_read_ex(BIO_next(bio), into, size, read);
        BIO_copy_next_retry(bio);
        return result;
    }

    static long control(BIO* bio, int command, long number, void* pointer) {
        switch (command) {
        case BIO_CTRL_PENDING:
            return static_cast<long>(left(bio)) + BIO_ctrl(BIO_next(bio), command, number, pointer);
        case SetKernelTls:
            // The kernel would decrypt the socket past bytes still held here.
            if (left(bio) > 0)
                return 0;
            break;
        default:
            break;
        }
        return BIO_ctrl(BIO_next(bio), command, number, pointer);
    }

    static BIO_METHOD const* method() {
        struct FreeMethod {
            void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
        };
        static std::unique_ptr<BIO_METHOD, FreeMethod> const made = [] {
            std::unique_ptr<BIO_METHOD, FreeMethod> method{
                BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "already read")};
            if (method) {
                BIO_meth_set_read_ex(method.get(), read);
                BIO_meth_set_ctrl(method.get(), control);
                BIO_meth_set_create(method.get(), [](BIO* bio) {
                    BIO_set_init(bio, 1);
                    return 1;
                });
            }
            return method;
        }();
        return made.get();
    }
};

} // namespace

TlsSession::TlsSession(SSL_CTX* context, asio::ip::tcp::socket& socket, std::string_view already_read)
    : already_read_{std::string{already_read}}, ssl_{SSL_new(context)}, socket_{socket} {
    if (!ssl_)
        return;
    // The descriptor stays the socket's: the SSL's BIOs never close it. Writes go straight to a socket
    // BIO, which is what lets OpenSSL hand the record layer to the kernel.
    int const fd = socket_.native_handle();
    BIO* const write = BIO_new_socket(fd, BIO_NOCLOSE);
    BIO* const read = BIO_new(AlreadyReadBio<AlreadyRead>::method());
    BIO* const socket_read = BIO_new(BIO_s_socket());
    if (!write || !read || !socket_read) {
        BIO_free(write);
        BIO_free(read);
        BIO_free(socket_read);
        ssl_.reset();
        return;
    }
    BIO_set_fd(socket_read, fd, BIO_NOCLOSE);
    BIO_set_data(read, &already_read_);
    BIO_push(read, socket_read);
    SSL_set_bio(ssl_.get(), read, write);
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
