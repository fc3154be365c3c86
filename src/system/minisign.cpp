/*
 * Parses minisign public keys and checks package files against minisign signatures, with libsodium
 * doing the cryptography. Both entry points trim the text, decode its base64, split it into lines
 * and then read fixed byte offsets, so the size checks must come before the reads. verify_package
 * checks the key id, the signature over the file and the signature over the trusted comment, in
 * that order, and builds a VerifiedPackage once all three hold. Until then the call owns the file,
 * so a failing return drops it.
 */
#include "system/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace varnello::system {

namespace {

constexpr std::string_view UntrustedPrefix = "untrusted comment:";
constexpr std::string_view TrustedPrefix = "trusted comment: ";
constexpr std::size_t ReadStepBytes = 1024 * 1024;

core::Error bad(std::string text) {
    return core::Error::failed(std::move(text));
}

// The static runs sodium_init once, even with several threads calling. It returns 1 when the
// library was already started, so anything from 0 up counts as ready.
bool sodium_ready() {
    static bool const ready = ::sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Four characters carry three bytes, and the extra 3 covers a remainder: 56 characters reserve
    // 45 bytes and decode to at most 42.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    char const* end = nullptr;
    // Given an end pointer, libsodium reports where it stopped instead of failing on leftover
    // characters, so the comparison with the end of the text is what rejects them. No characters
    // are set to be ignored, so a line break inside the base64 fails too.
    if (::sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                            sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// Lines without their line feed and carriage return; a final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto const end = text.find('\n');
        // Without a further line feed `end` is npos and the rest is the line. "a\r\nb\n" gives "a"
        // and "b": removing the last line feed empties the text and ends the loop.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

core::Error unreadable(int errno_value) {
    return core::Error::os("couldn't read the update package: ", errno_value);
}

using Digest = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

// BLAKE2b-512 of the whole file, read in steps from its start.
core::Result<Digest> blake2b_of(int fd) {
    crypto_generichash_state state;
    ::crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // One fixed buffer keeps memory use the same however large the package is.
    std::vector<std::uint8_t> buffer(ReadStepBytes);
    for (off_t at = 0;;) {
        // Reading at an explicit offset ignores the descriptor's own position, which may stand at
        // the end after the file was written. An interrupted read is retried at the same offset,
        // so no bytes are skipped or hashed twice.
        ssize_t const n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(unreadable(errno));
        if (n == 0)
            break;
        ::crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
        at += n;
    }
    Digest digest{};
    ::crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

// A whole file mapped for reading.
class MappedFile {
public:
    static core::Result<MappedFile> of(int fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            return std::unexpected(unreadable(errno));
        auto const size = static_cast<std::size_t>(info.st_size);
        // mmap refuses a length of zero, so an empty file becomes a null pointer with size 0 and
        // the signature check still decides about it.
        if (size == 0)
            return MappedFile{nullptr, 0};
        void* const at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED)
            return std::unexpected(unreadable(errno));
        return MappedFile{static_cast<std::uint8_t const*>(at), size};
    }
    // The source is emptied so that a single object unmaps the range; a second munmap could hit
    // whatever was mapped there since.
    MappedFile(MappedFile&& other) noexcept
        : data_{std::exchange(other.data_, nullptr)}, size_{std::exchange(other.size_, 0)} {}
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile() {
        if (data_)
            ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }

    std::uint8_t const* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    MappedFile(std::uint8_t const* data, std::size_t size) : data_{data}, size_{size} {}
    std::uint8_t const* data_;
    std::size_t size_;
};

std::string_view trim(std::string_view text) {
    auto const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

core::Result<PublicKey> parse_public_key(std::string_view base64_key_file) {
    auto const file = decode_base64(trim(base64_key_file));
    if (!file)
        return std::unexpected(bad("the public key is not base64"));
    std::string_view const text{reinterpret_cast<char const*>(file->data()), file->size()};
    auto const lines = lines_of(text);
    // A trailing line feed makes no third line, so key files with and without one both pass.
    if (lines.size() != 2 || !lines[0].starts_with(UntrustedPrefix))
        return std::unexpected(bad("the public key is not a minisign key file"));
    auto const raw = decode_base64(trim(lines[1]));
    // "Ed", the key id, the key.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(bad("the public key is not a minisign Ed25519 key"));
    PublicKey key;
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence offsets 2
    // and 10.
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

core::Result<VerifiedPackage> verify_package(core::TemporaryFile package, std::string_view signature,
                                             PublicKey const& key) {
    if (!sodium_ready())
        return std::unexpected(bad("the signature library did not start"));

    // Declared outside the branch because `text`, `lines` and `comment` may all point into it
    // until the end.
    std::string decoded;
    std::string_view text = trim(signature);
    if (!text.starts_with(UntrustedPrefix)) {
        auto const file = decode_base64(text);
        if (!file)
            return std::unexpected(bad("the signature is neither a signature file nor its base64"));
        decoded.assign(file->begin(), file->end());
        text = decoded;
    }
    auto const lines = lines_of(text);
    // In order: untrusted comment, signature, trusted comment, global signature.
    if (lines.size() != 4 || !lines[0].starts_with(UntrustedPrefix) || !lines[2].starts_with(TrustedPrefix))
        return std::unexpected(bad("the signature is not a minisign signature file"));

    // Signature algorithm ("Ed" plain, "ED" prehashed), key id, signature.
    auto const sig = decode_base64(trim(lines[1]));
    if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
        return std::unexpected(bad("the signature is damaged"));
    // Compared before any cryptography, so a wrong key gets its own message instead of a failed
    // match.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
        return std::unexpected(bad("the signature was made with another key"));
    // Skips the 2 algorithm bytes and the 8 of the key id; the other 64 of the 74 are the Ed25519
    // signature. It points into `sig`, which must stay alive.
    std::uint8_t const* const ed_sig = sig->data() + 10;

    bool matches = false;
    // The signature's second byte says what was signed: the 64-byte digest for "ED", the file's
    // bytes themselves for "Ed".
    if ((*sig)[1] == 'D') {
        auto const digest = TRY(blake2b_of(package.fd()));
        matches = ::crypto_sign_verify_detached(ed_sig, digest.data(), digest.size(), key.key.data()) == 0;
    } else {
        // Plain Ed25519 needs the whole message at once; the mapping keeps it out of the heap.
        auto const mapped = TRY(MappedFile::of(package.fd()));
        matches = ::crypto_sign_verify_detached(ed_sig, mapped.data(), mapped.size(), key.key.data()) == 0;
    }
    if (!matches)
        return std::unexpected(bad("the signature does not match the package"));

    // The global signature covers the signature and the trusted comment, so neither can be swapped.
    auto const global = decode_base64(trim(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES)
        return std::unexpected(bad("the trusted comment's signature is damaged"));
    std::string_view const comment = lines[2].substr(TrustedPrefix.size());
    // Rebuilds the signed message as the 64 signature bytes followed by the comment without its
    // prefix: a 30-byte comment makes 94 bytes.
    std::vector<std::uint8_t> signed_part(ed_sig, ed_sig + crypto_sign_BYTES);
    signed_part.insert(signed_part.end(), comment.begin(), comment.end());
    if (::crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(),
                                      key.key.data()) != 0)
        return std::unexpected(bad("the trusted comment does not match its signature"));

    // The comment is copied here, since the view may point into `decoded`, which ends with this
    // call.
    return VerifiedPackage{std::move(package), std::string{comment}};
}

} // namespace varnello::system
