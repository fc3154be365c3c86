#pragma once

#include "core/error.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnello::system {

// A minisign public key: the key id and the Ed25519 key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads a key given as the base64 text of a minisign public-key file (comment line and key line).
core::Result<PublicKey> parse_public_key(std::string_view base64_key_file);

// Package bytes whose signature has been checked. Only verify_package makes one, so code that takes
// it cannot be handed bytes that were never checked.
class VerifiedPackage {
public:
    std::string const& bytes() const noexcept { return bytes_; }
    // Hands the bytes back and leaves the package empty.
    std::string release() && noexcept { return std::move(bytes_); }

private:
    friend core::Result<VerifiedPackage> verify_package(std::string bytes, std::string_view signature,
                                                        PublicKey const& key);
    explicit VerifiedPackage(std::string bytes) : bytes_{std::move(bytes)} {}
    std::string bytes_;
};

// Checks a minisign signature of `bytes`: the key id, the signature over the bytes (plain Ed25519, or
// Ed25519 over their BLAKE2b-512 digest) and the global signature over the trusted comment. The
// signature is the text of a signature file, or that text in base64.
core::Result<VerifiedPackage> verify_package(std::string bytes, std::string_view signature,
                                             PublicKey const& key);

} // namespace varnello::system
