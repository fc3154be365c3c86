/*
 * Converts a UTF-8 domain name to its ASCII form with ICU's UTS #46 implementation. Each character
 * is decoded, adjusted by a small mapping that stands in for newer Unicode tables, and collected
 * as UTF-16, which is what ICU takes. ICU's error bits are then filtered, so that only those that
 * count for URLs make the conversion fail. All calls share one ICU instance, which is opened on
 * first use.
 */
#include "net/url_idna.hpp"

#include "net/url_encoding.hpp"

#include <unicode/uidna.h>

#include <memory>

namespace varnello::net::detail {
namespace {

struct IdnaCloser {
    void operator()(UIDNA* idna) const noexcept { uidna_close(idna); }
};

// Initialisation of the function's static runs once, even if several threads make the first call
// together. If ICU can't open the instance, the null result is kept and later calls don't try
// again.
UIDNA const* uts46() {
    static std::unique_ptr<UIDNA, IdnaCloser> const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaCloser> idna{uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status)};
        return U_SUCCESS(status) ? std::move(idna) : nullptr;
    }();
    return instance.get();
}

// Errors that ICU reports for the checks the URL Standard turns off.
constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

constexpr char32_t ignored = 0;

// ICU 72 carries the UTS #46 tables of Unicode 15.0. These are the later changes to characters the
// older tables disallow or map differently; the rest of the newer tables agrees with them.
char32_t newer_uts46_mapping(char32_t c) noexcept {
    // The two ranges run in parallel, so one offset serves them all: U+10A3 becomes U+2D03.
    if (c >= 0x10a0 && c <= 0x10c5)
        return c - 0x10a0 + 0x2d00; // Georgian capitals to Nuskhuri
    if (c >= 0x1d173 && c <= 0x1d17a)
        return ignored;
    if (c >= 0x206a && c <= 0x206f)
        return ignored;
    switch (c) {
    case 0x04c0:
        return 0x04cf;
    case 0x10c7:
        return 0x2d27;
    case 0x10cd:
        return 0x2d2d;
    case 0x1e9e:
        // Nontransitional processing then keeps U+00DF as a letter of its own and doesn't turn it
        // into "ss".
        return 0x00df;
    case 0x2132:
        return 0x214e;
    case 0x2183:
        return 0x2184;
    case 0x115f:
    case 0x1160:
    case 0x17b4:
    case 0x17b5:
    case 0x180e:
    case 0x3164:
    case 0xffa0:
        return ignored;
    case 0x2f868:
        return 0x36fc;
    case 0x2f874:
        return 0x5f53;
    case 0x2f91f:
        return 0x243ab;
    case 0x2f95f:
        return 0x7aee;
    case 0x2f9bf:
        return 0x45d7;
    default:
        return c;
    }
}

// length must be a positive result of utf8_sequence_length for the same position, as the bytes are
// not checked again. C3 A9 gives 0x03 << 6 | 0x29 = U+00E9.
char32_t decode_utf8(std::string_view text, std::size_t at, int length) noexcept {
    auto byte = [&](int k) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + k])); };
    switch (length) {
    case 1:
        return byte(0);
    case 2:
        return (byte(0) & 0x1f) << 6 | (byte(1) & 0x3f);
    case 3:
        return (byte(0) & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
    default:
        return (byte(0) & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 | (byte(3) & 0x3f);
    }
}

// Characters above U+FFFF take a surrogate pair. For U+243AB the offset is 0x143ab, whose upper
// bits give D850 and whose lower ten bits give DFAB.
void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        out.push_back(static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
    }
}

} // namespace

core::Result<std::string> unicode_domain_to_ascii(std::string_view domain) {
    auto const failure = [] {
        return core::Unexpected(core::Error::argument("invalid international domain name"));
    };
    UIDNA const* idna = uts46();
    if (idna == nullptr)
        return failure();

    std::u16string input;
    input.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size();) {
        int const length = utf8_sequence_length(domain, i);
        if (length < 0)
            return failure(); // U+FFFD is disallowed
        if (char32_t const c = newer_uts46_mapping(decode_utf8(domain, i, length)); c != ignored)
            append_utf16(input, c);
        i += length;
    }

    // The size is a first guess that spares most names a second ICU call. It is above zero even if
    // every character was dropped.
    std::u16string output(input.size() * 2 + 16, u'\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t const written =
            uidna_nameToASCII(idna, input.data(), static_cast<int32_t>(input.size()), output.data(),
                              static_cast<int32_t>(output.size()), &info, &status);
        // On overflow ICU returns the length it needs, so the next round has enough room. status
        // and info are set up afresh in each round because ICU does nothing when handed a failing
        // status.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            output.resize(static_cast<std::size_t>(written));
            continue;
        }
        // Faults in the name are reported in info.errors and leave status successful, so both have
        // to be tested.
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0)
            return failure();
        std::string ascii;
        ascii.reserve(static_cast<std::size_t>(written));
        for (int32_t k = 0; k < written; ++k) {
            // Only ASCII units can be narrowed to char without losing bits.
            if (output[k] >= 0x80)
                return failure();
            ascii.push_back(static_cast<char>(output[k]));
        }
        return ascii;
    }
}

} // namespace varnello::net::detail
