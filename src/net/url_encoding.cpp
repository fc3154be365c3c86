/*
 * Percent-encodes and decodes byte strings and measures UTF-8 sequences for the rest of the URL
 * code. A table built at compile time records for each byte value which encode sets contain it, so
 * percent_encode needs one bit test per byte and copies the stretches between encoded bytes in one
 * go. Non-ASCII bytes are in every set, and utf8_sequence_length then decides whether they are
 * written as they are or as a replacement character. Nothing here keeps state between calls.
 */
#include "net/url_encoding.hpp"

#include <array>

namespace varnello::net::detail {
namespace {

constexpr std::uint8_t bit(EncodeSet set) {
    return static_cast<std::uint8_t>(set);
}

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    auto add = [&](std::string_view chars, std::uint8_t bits) {
        for (char c : chars)
            table[static_cast<unsigned char>(c)] |= bits;
    };
    std::uint8_t const all = bit(EncodeSet::C0Control) | bit(EncodeSet::Fragment) | bit(EncodeSet::Query) |
                             bit(EncodeSet::SpecialQuery) | bit(EncodeSet::Path) | bit(EncodeSet::Userinfo);
    for (int c = 0; c < 0x20; ++c)
        table[c] = all;
    for (int c = 0x7f; c < 0x100; ++c)
        table[c] = all;
    // Each set contains the previous one, save that fragment and query branch off the C0 set.
    std::uint8_t const query_up = bit(EncodeSet::Query) | bit(EncodeSet::SpecialQuery) |
                                  bit(EncodeSet::Path) | bit(EncodeSet::Userinfo);
    add(" \"<>", bit(EncodeSet::Fragment) | query_up);
    // With the path and userinfo bits added below, the backquote ends up in three sets but in
    // neither query set, so it can't join the characters of query_up.
    add("`", bit(EncodeSet::Fragment));
    add("#", query_up);
    add("'", bit(EncodeSet::SpecialQuery));
    add("?^`{}", bit(EncodeSet::Path) | bit(EncodeSet::Userinfo));
    add("/:;=@[\\]|", bit(EncodeSet::Userinfo));
    return table;
}

constexpr auto encode_table = make_table();
constexpr char hex_upper[] = "0123456789ABCDEF";

void append_percent_byte(std::string& out, unsigned char byte) {
    char const encoded[3] = {'%', hex_upper[byte >> 4], hex_upper[byte & 0xf]};
    out.append(encoded, 3);
}

// c must be a hex digit already. Setting bit 0x20 folds upper case to lower: 'B' (0x42) becomes
// 'b' (0x62), which gives 11.
int hex_value(char c) noexcept {
    if (is_ascii_digit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

} // namespace

int utf8_sequence_length(std::string_view text, std::size_t at) noexcept {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    if (lead < 0x80)
        return 1;
    int needed;
    // The usual continuation range. Four lead bytes narrow it for the next byte: 0xe0 and 0xf0 to
    // shut out overlong forms, 0xed to shut out surrogates, 0xf4 to stay within U+10FFFF.
    unsigned char lower = 0x80, upper = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        needed = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        needed = 2;
        if (lead == 0xe0)
            lower = 0xa0;
        else if (lead == 0xed)
            upper = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        needed = 3;
        if (lead == 0xf0)
            lower = 0x90;
        else if (lead == 0xf4)
            upper = 0x8f;
    } else {
        return -1;
    }
    // Only the first continuation byte has a narrowed range.
    for (int seen = 0; seen < needed; ++seen) {
        std::size_t const i = at + 1 + seen;
        // The offending byte is not counted. E2 82 41 gives -2, so the caller skips two bytes and
        // reads the 'A' as a character of its own.
        if (i >= text.size() || byte(i) < lower || byte(i) > upper)
            return -(seen + 1);
        lower = 0x80;
        upper = 0xbf;
    }
    return needed + 1;
}

void percent_encode(std::string_view text, EncodeSet set, std::string& out) {
    std::size_t run_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto const byte = static_cast<unsigned char>(text[i]);
        if (!(encode_table[byte] & bit(set))) {
            ++i;
            continue;
        }
        out.append(text.data() + run_start, i - run_start);
        if (byte < 0x80) {
            append_percent_byte(out, byte);
            ++i;
        } else if (int const length = utf8_sequence_length(text, i); length > 0) {
            for (int k = 0; k < length; ++k)
                append_percent_byte(out, static_cast<unsigned char>(text[i + k]));
            i += length;
        } else {
            // These are the UTF-8 bytes of U+FFFD. The length is at most -1 here, so the loop
            // moves forward on invalid input too.
            out.append("%EF%BF%BD");
            i += -length;
        }
        run_start = i;
    }
    out.append(text.data() + run_start, text.size() - run_start);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is copied unchanged, as in "%4" or "%zz". The
        // result may hold any byte, including NUL and invalid UTF-8.
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
            is_ascii_hex_digit(text[i + 2])) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace varnello::net::detail
