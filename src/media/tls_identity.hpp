#pragma once

#include "core/error.hpp"

#include <memory>
#include <string>

namespace asio::ssl {
class context;
}

namespace varnello::media {

// A TLS server context for 127.0.0.1 with a fresh key and a self-signed certificate, both made in
// memory; the key never leaves the process.
struct TlsIdentity {
    std::unique_ptr<asio::ssl::context> context;
    std::string certificate_pem; // what a client must trust for 127.0.0.1

    TlsIdentity();
    TlsIdentity(TlsIdentity&&) noexcept;
    TlsIdentity& operator=(TlsIdentity&&) noexcept;
    ~TlsIdentity();
};

core::Result<TlsIdentity> make_loopback_identity();

} // namespace varnello::media
