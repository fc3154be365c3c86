/*
 * Holds the process's extra certificates as one PEM text and loads them into TLS contexts. Each
 * addition builds a new string under the mutex and swaps the pointer, so a text already handed out
 * never changes and can be read without the lock.
 */
#include "net/trusted_certificates.hpp"

#include "net/http_client.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <mutex>

namespace varnello::net {

namespace {

struct Trusted {
    std::mutex mutex;
    std::shared_ptr<std::string const> pem; // certificates, one after another
};

Trusted& trusted() {
    static Trusted made;
    return made;
}

} // namespace

std::shared_ptr<std::string const> trusted_pem() {
    std::lock_guard lock{trusted().mutex};
    return trusted().pem;
}

CURLcode add_trusted(CURL*, void* ssl_ctx, void* pem) {
    auto const& text = *static_cast<std::string const*>(pem);
    // The BIO reads `text` in place, so the string must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> in{BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                 BIO_free};
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    // Reading yields null at the end of the text, which ends the loop.
    while (X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        // A certificate already there (from an earlier connection) is not an error.
        (void)X509_STORE_add_cert(store, certificate);
        // The store took its own reference.
        X509_free(certificate);
    }
    return CURLE_OK;
}

void trust_certificate(std::string_view pem) {
    std::lock_guard lock{trusted().mutex};
    trusted().pem =
        std::make_shared<std::string const>((trusted().pem ? *trusted().pem : "") + std::string{pem});
}

} // namespace varnello::net
