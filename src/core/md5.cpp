#include "core/md5.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace varnello::core {

struct Md5::Impl {
    struct Delete {
        void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Delete> ctx{EVP_MD_CTX_new()};
};

Md5::Md5() : impl_{std::make_unique<Impl>()} {
    if (!impl_->ctx)
        throw std::bad_alloc{};
    reset();
}

Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::reset() {
    if (EVP_DigestInit_ex(impl_->ctx.get(), EVP_md5(), nullptr) != 1)
        throw std::runtime_error{"md5 is not available"};
}

void Md5::update(std::span<char const> bytes) {
    EVP_DigestUpdate(impl_->ctx.get(), bytes.data(), bytes.size());
}

std::string Md5::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(impl_->ctx.get(), digest, &length);
    constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(Hex[digest[i] >> 4]);
        text.push_back(Hex[digest[i] & 0xf]);
    }
    reset();
    return text;
}

std::string md5_hex(std::span<char const> bytes) {
    Md5 md5;
    md5.update(bytes);
    return md5.finish();
}

} // namespace varnello::core
