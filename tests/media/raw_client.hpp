#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnello::testing {

// A loopback TCP connection that writes exact bytes and reads everything until the server closes.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// One request over TLS, trusting only `certificate_pem` and checking that it is for 127.0.0.1.
inline std::string tls_exchange(std::uint16_t port, std::string const& certificate_pem,
                                std::string_view request) {
    RawClient client{port};
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx{SSL_CTX_new(TLS_client_method()), SSL_CTX_free};
    std::unique_ptr<BIO, decltype(&BIO_free)> pem{
        BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())), BIO_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr),
                                                     X509_free};
    if (!cert || X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), cert.get()) != 1)
        throw std::runtime_error{"bad certificate"};
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl{SSL_new(ctx.get()), SSL_free};
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
    SSL_set_fd(ssl.get(), client.fd());
    if (SSL_connect(ssl.get()) != 1)
        throw std::runtime_error{"TLS handshake failed"};
    if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) !=
        static_cast<int>(request.size()))
        throw std::runtime_error{"TLS write failed"};
    std::string all;
    char chunk[65536];
    for (;;) {
        int const got = SSL_read(ssl.get(), chunk, sizeof chunk);
        if (got <= 0)
            break;
        all.append(chunk, static_cast<std::size_t>(got));
    }
    return all;
}

} // namespace varnello::testing
