#include "media/tls_identity.hpp"

#include <asio/ssl/context.hpp>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>

namespace varnello::media {

namespace {

template<auto Free>
struct Deleter {
    template<typename T>
    void operator()(T* p) const noexcept {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

constexpr char Host[] = "127.0.0.1";

core::Unexpected failure(char const* what) {
    return core::Unexpected(
        core::Error::failed(std::string{"couldn't make the media server's certificate: "} + what));
}

bool add_extension(X509* cert, int nid, char const* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtensionPtr extension{X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)};
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

core::Result<CertPtr> self_signed(EVP_PKEY* key) {
    CertPtr cert{X509_new()};
    if (!cert)
        return failure("X509_new");
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return failure("RAND_bytes");
    serial[0] &= 0x7f; // serials are positive
    BIGNUM* serial_number = BN_bin2bn(serial, sizeof serial, nullptr);
    bool const serial_set =
        serial_number != nullptr && BN_to_ASN1_INTEGER(serial_number, X509_get_serialNumber(cert.get()));
    BN_free(serial_number);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // A day of slack before now covers a clock set slightly back; the certificate dies with the
    // process anyway.
    bool const ok =
        serial_set && X509_set_version(cert.get(), 2) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600) != nullptr &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(Host), -1,
                                   -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key) == 1 &&
        add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1") &&
        add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        add_extension(cert.get(), NID_ext_key_usage, "serverAuth") &&
        X509_sign(cert.get(), key, EVP_sha256()) > 0;
    if (!ok)
        return failure("building the certificate");
    return cert;
}

core::Result<std::string> pem_of(X509* cert) {
    BioPtr bio{BIO_new(BIO_s_mem())};
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        return failure("PEM_write_bio_X509");
    char* data = nullptr;
    long const size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Whether the kernel's TLS record layer is loaded. Without it every connection would try to switch it
// on and fail twice; a process without privileges can't load it anyway.
bool kernel_offers_tls() {
    std::ifstream available{"/proc/sys/net/ipv4/tcp_available_ulp"};
    std::string name;
    while (available >> name) {
        if (name == "tls")
            return true;
    }
    return false;
}

} // namespace

TlsIdentity::TlsIdentity() = default;
TlsIdentity::TlsIdentity(TlsIdentity&&) noexcept = default;
TlsIdentity& TlsIdentity::operator=(TlsIdentity&&) noexcept = default;
TlsIdentity::~TlsIdentity() = default;

core::Result<TlsIdentity> make_loopback_identity() {
    // P-256: a fast handshake and accepted by every TLS client.
    KeyPtr key{EVP_EC_gen("P-256")};
    if (!key)
        return failure("EVP_EC_gen");
    CertPtr cert = TRY(self_signed(key.get()));

    TlsIdentity identity;
    identity.certificate_pem = TRY(pem_of(cert.get()));
    identity.context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* ctx = identity.context->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Where the kernel does the record layer, bodies go out by sendfile.
    if (kernel_offers_tls())
        SSL_CTX_set_options(ctx, SSL_OP_ENABLE_KTLS);
    // One ticket per connection is enough to resume it; each more costs an encryption and a write.
    SSL_CTX_set_num_tickets(ctx, 1);
    // Tickets carry the sessions, so the context keeps no table of its own to add to and sweep.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // The certificate signs itself: without this, every handshake would look for a chain to send.
    SSL_CTX_set_mode(ctx, SSL_MODE_NO_AUTO_CHAIN);
    // A request and its records in as few reads as the socket allows.
    SSL_CTX_set_read_ahead(ctx, 1);
    if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1)
        return failure("loading the key");
    return identity;
}

} // namespace varnello::media
