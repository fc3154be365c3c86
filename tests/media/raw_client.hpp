#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnello::testing {

// A loopback TCP connection that writes exact bytes and reads everything until the server closes.
class RawClient {
public:
    // A `receive_buffer` size (bytes) holds back the kernel's growing of it, so that a reader that
    // stops soon stops the sender too.
    explicit RawClient(std::uint16_t port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error{"connect failed"};
    }
    ~RawClient() { ::close(fd_); }
    RawClient(RawClient const&) = delete;
    RawClient& operator=(RawClient const&) = delete;

    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t const sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                throw std::runtime_error{"send failed"};
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    void close_writing() { ::shutdown(fd_, SHUT_WR); }

    std::string read_all() {
        std::string all;
        char chunk[65536];
        for (;;) {
            ssize_t const got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0)
                return all;
            all.append(chunk, static_cast<std::size_t>(got));
        }
    }

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

inline std::string round_trip(std::uint16_t port, std::string_view request) {
    RawClient client{port};
    client.write(request);
    return client.read_all();
}

// A TLS connection over a RawClient, trusting only `certificate_pem` and checking that it is for
// 127.0.0.1.
class TlsClient {
public:
    TlsClient(std::uint16_t port, std::string const& certificate_pem, int receive_buffer = 0)
        : client_{port, receive_buffer} {
        std::unique_ptr<BIO, decltype(&BIO_free)> pem{
            BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())), BIO_free};
        std::unique_ptr<X509, decltype(&X509_free)> cert{
            PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr), X509_free};
        if (!cert || X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_.get()), cert.get()) != 1)
            throw std::runtime_error{"bad certificate"};
        SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
        ssl_.reset(SSL_new(ctx_.get()));
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), "127.0.0.1");
        SSL_set_fd(ssl_.get(), client_.fd());
        if (SSL_connect(ssl_.get()) != 1)
            throw std::runtime_error{"TLS handshake failed"};
    }

    void write(std::string_view bytes) {
        if (SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) !=
            static_cast<int>(bytes.size()))
            throw std::runtime_error{"TLS write failed"};
    }
    // Up to `most` bytes; empty at the end of the stream.
    std::string read_some(std::size_t most = 65536) {
        std::string chunk(most, '\0');
        int const got = SSL_read(ssl_.get(), chunk.data(), static_cast<int>(most));
        chunk.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return chunk;
    }
    std::string read_all() {
        std::string all;
        while (true) {
            std::string const chunk = read_some();
            if (chunk.empty())
                return all;
            all += chunk;
        }
    }
    RawClient& raw() { return client_; }

private:
    RawClient client_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{SSL_CTX_new(TLS_client_method()), SSL_CTX_free};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
};

// The first flight of a real TLS client, a whole client hello, to send by hand.
inline std::string client_hello() {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx{SSL_CTX_new(TLS_client_method()), SSL_CTX_free};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl{SSL_new(ctx.get()), SSL_free};
    BIO* written = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), BIO_new(BIO_s_mem()), written); // the connection owns both
    SSL_connect(ssl.get());                                // stops, waiting for the server
    char* data = nullptr;
    long const size = BIO_get_mem_data(written, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Whether the server ends the connection within `most`; whatever it sends meanwhile is read and
// dropped.
inline bool closed_within(int fd, std::chrono::milliseconds most) {
    auto const until = std::chrono::steady_clock::now() + most;
    for (;;) {
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0)
            return false;
        char chunk[4096];
        if (::recv(fd, chunk, sizeof chunk, 0) <= 0)
            return true;
    }
}

// One request over TLS.
inline std::string tls_exchange(std::uint16_t port, std::string const& certificate_pem,
                                std::string_view request) {
    TlsClient client{port, certificate_pem};
    client.write(request);
    return client.read_all();
}

} // namespace varnello::testing
