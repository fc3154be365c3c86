#pragma once

#include "core/error.hpp"
#include "core/temporary_file.hpp"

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

// A package file whose signature has been checked. Only verify_package makes one, so code that takes
// it cannot be handed a file that was never checked.
class VerifiedPackage {
public:
    // The trusted comment, covered by the signature like the bytes.
    std::string const& trusted_comment() const noexcept { return comment_; }

    // Hands the file back.
    core::TemporaryFile release() && noexcept { return std::move(file_); }

private:
    friend core::Result<VerifiedPackage> verify_package(core::TemporaryFile package,
                                                        std::string_view signature, PublicKey const& key);
    VerifiedPackage(core::TemporaryFile file, std::string comment)
        : file_{std::move(file)}, comment_{std::move(comment)} {}
    core::TemporaryFile file_;
    std::string comment_;
};

// Checks a minisign signature of the bytes in `package`: the key id, the signature over the bytes
// (Ed25519 over their BLAKE2b-512 digest, read in steps, or plain Ed25519 over the mapped file) and
// the global signature over the trusted comment. The signature is the text of a signature file, or
// that text in base64. The file is removed when the check fails.
core::Result<VerifiedPackage> verify_package(core::TemporaryFile package, std::string_view signature,
                                             PublicKey const& key);

} // namespace varnello::system
