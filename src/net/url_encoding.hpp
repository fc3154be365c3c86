#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnello::net::detail {

// The percent-encode sets of the WHATWG URL Standard, as bits of one lookup table.
enum class EncodeSet : std::uint8_t {
    C0Control = 1 << 0,
    Fragment = 1 << 1,
    Query = 1 << 2,
    SpecialQuery = 1 << 3,
    Path = 1 << 4,
    Userinfo = 1 << 5,
};

// Length of the UTF-8 sequence at text[at], or, when the bytes there are not valid UTF-8, the
// length of the maximal invalid subpart (which decodes to one U+FFFD) as a negative number.
int utf8_sequence_length(std::string_view text, std::size_t at) noexcept;

// Appends text, UTF-8 percent-encoded with the given set. Invalid UTF-8 is encoded as U+FFFD.
void percent_encode(std::string_view text, EncodeSet set, std::string& out);

std::string percent_decode(std::string_view text);

constexpr bool is_ascii_alpha(char c) noexcept {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
constexpr bool is_ascii_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_hex_digit(char c) noexcept {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr char to_ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c;
}

} // namespace varnello::net::detail
