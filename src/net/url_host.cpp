/*
 * Turns the host text of a URL into its serialised form and reports which kind of host it is.
 * Bracketed input goes through the IPv6 parser and serialiser, the host of a non-special URL is
 * checked and percent-encoded, and the rest is treated as a domain. A domain is percent-decoded
 * and passed through IDNA only if it needs that, then lowercased, and at last replaced by a dotted
 * address if its last label is a number. Results are appended to the caller's string, which may
 * already hold the start of a URL.
 */
#include "net/url_host.hpp"

#include "net/url_encoding.hpp"
#include "net/url_idna.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace varnello::net::detail {
namespace {

core::Unexpected fail(char const* text) {
    return core::Unexpected(core::Error::argument(text));
}

constexpr bool is_forbidden_host_code_point(unsigned char c) noexcept {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// Domains are checked after percent-decoding, so a '%' still present is an error here, whereas an
// opaque host may contain one. The remaining controls and 0x7f are forbidden in domains too.
constexpr auto forbidden_in_domain = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] =
            is_forbidden_host_code_point(static_cast<unsigned char>(c)) || c <= 0x1f || c == '%' || c == 0x7f;
    return table;
}();

// An IPv4 part: decimal, 0-prefixed octal or 0x-prefixed hex. Values saturate above 32 bits, which
// is enough to tell every overflow apart.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty())
        return std::nullopt;
    // A lone "0" stays decimal. "0x" leaves no digits and counts as 0, and "09" fails because 9 is
    // not an octal digit.
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] | 0x20) == 'x') {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : part) {
        unsigned digit;
        if (is_ascii_digit(c))
            digit = static_cast<unsigned>(c - '0');
        else if (radix == 16 && is_ascii_hex_digit(c))
            digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        else
            return std::nullopt;
        if (digit >= radix)
            return std::nullopt;
        // The cap lies above 2^32, the largest limit parse_ipv4 compares with, and is small enough
        // that multiplying it by 16 and adding a digit can't overflow 64 bits.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

// Decides whether a domain must be an IPv4 address. Once this returns true, an address that
// doesn't parse is an error and is not taken for a name. One trailing dot is disregarded.
bool ends_in_a_number(std::string_view domain) {
    if (!domain.empty() && domain.back() == '.') {
        domain.remove_suffix(1);
        if (domain.empty())
            return false;
    }
    std::string_view const last = domain.substr(domain.rfind('.') + 1);
    if (last.empty() || !is_ascii_digit(last[0]))
        return false; // every IPv4 number starts with a digit
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit))
        return true;
    return parse_ipv4_number(last).has_value();
}

core::Result<std::uint32_t> parse_ipv4(std::string_view input) {
    if (!input.empty() && input.back() == '.')
        input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    for (;;) {
        std::size_t const dot = input.find('.');
        // Reached with a fifth part still to read, which would not fit in the array.
        if (count == numbers.size())
            return fail("invalid IPv4 address");
        auto const number = parse_ipv4_number(input.substr(0, dot));
        if (!number)
            return fail("invalid IPv4 address");
        numbers[count++] = *number;
        if (dot == std::string_view::npos)
            break;
        input.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255)
            return fail("invalid IPv4 address");
    // The last part fills all the bytes the earlier ones leave over. With two parts its limit is
    // 2^24, so "1.256" is 0x01000000 + 256, or 1.0.1.0.
    if (numbers[count - 1] >= std::uint64_t{1} << (8 * (5 - count)))
        return fail("invalid IPv4 address");
    std::uint64_t address = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i)
        address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

void serialise_ipv4(std::uint32_t address, std::string& out) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        char digits[4];
        auto const end = std::to_chars(digits, digits + sizeof digits, (address >> shift) & 0xff).ptr;
        out.append(digits, end);
        if (shift != 0)
            out.push_back('.');
    }
}

// Takes the text between the brackets. piece is the next slot to fill, and compress, once set, is
// the slot after the "::". The pieces that follow "::" are first stored right after it and moved
// to the end when the total is known.
core::Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    auto const failure = [] { return fail("invalid IPv6 address"); };
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };

    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return failure();
        p += 2;
        compress = ++piece;
    }
    while (p < input.size()) {
        if (piece == 8)
            return failure();
        // The ':' that ends a piece has been consumed along with it, so a ':' here is the second
        // of a "::". Only one "::" may occur.
        if (input[p] == ':') {
            if (compress)
                return failure();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four digits are taken. In "12345" the loop stops before the '5', which is then
        // rejected as neither ':' nor the end.
        while (length < 4 && p < input.size() && is_ascii_hex_digit(input[p])) {
            char const c = input[p];
            value = value * 16 + static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0 || piece > 6)
                return failure();
            // The first decimal number was just read as hex digits, so go back and read it again.
            p -= length;
            int numbers_seen = 0;
            while (p < input.size()) {
                if (numbers_seen > 0) {
                    if (input[p] != '.' || numbers_seen >= 4)
                        return failure();
                    ++p;
                }
                if (!is_ascii_digit(at(p)))
                    return failure();
                int part = -1;
                while (is_ascii_digit(at(p))) {
                    int const digit = input[p] - '0';
                    // A second digit after a 0 is refused, while "0" by itself is fine.
                    if (part == 0)
                        return failure(); // no leading zeros
                    part = part < 0 ? digit : part * 10 + digit;
                    if (part > 255)
                        return failure();
                    ++p;
                }
                // Two numbers share a piece: 192 then 168 give 0xc0 * 0x100 + 168 = 0xc0a8.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
                if (++numbers_seen % 2 == 0)
                    ++piece;
            }
            if (numbers_seen != 4)
                return failure();
            break;
        }
        if (at(p) == ':') {
            // Input can't end in a single ':'. In "1::" the second ':' is still ahead at this
            // point, so that form passes.
            if (++p == input.size())
                return failure();
        } else if (p < input.size()) {
            return failure();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first, and so brings zeros into the
        // gap. For "::1", compress is 1 and piece is 2, so a single swap exchanges slots 1 and 7.
        std::size_t swaps = piece - *compress;
        for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps)
            std::swap(address[piece], address[*compress + swaps - 1]);
    } else if (piece != 8) {
        return failure();
    }
    return address;
}

void serialise_ipv6(std::array<std::uint16_t, 8> const& address, std::string& out) {
    // The first longest run of two or more zero pieces is compressed.
    std::size_t best_start = 8, best_length = 1;
    // The comparison is strict and best_length starts at 1, so a lone zero is not compressed and
    // the earlier of two equal runs wins. If no run qualifies, best_start stays 8, which no index
    // below reaches.
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    out.push_back('[');
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0)
            continue;
        ignore_zero = false;
        if (i == best_start) {
            // Unless the run comes first, the piece before it has already written one ':', so one
            // more completes the "::", as in "1::8".
            out.append(i == 0 ? "::" : ":");
            ignore_zero = true;
            continue;
        }
        char digits[4];
        auto const end = std::to_chars(digits, digits + sizeof digits, address[i], 16).ptr;
        out.append(digits, end);
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
}

// Percent escapes already in the input stay as they are, because '%' is neither forbidden here nor
// in the C0 control set. An empty host is allowed and appends nothing.
core::Result<HostKind> parse_opaque_host(std::string_view input, std::string& out) {
    for (char c : input)
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return fail("invalid host character");
    if (input.empty())
        return HostKind::Empty;
    percent_encode(input, EncodeSet::C0Control, out);
    return HostKind::Opaque;
}

// Checks and appends an ASCII domain, which needs no IDNA beyond lowercasing; then tells IPv4 apart.
core::Result<HostKind> finish_ascii_domain(std::string_view domain, std::string& out) {
    if (domain.empty())
        return fail("empty host");
    if (std::any_of(domain.begin(), domain.end(),
                    [](char c) { return forbidden_in_domain[static_cast<unsigned char>(c)]; }))
        return fail("invalid domain character");
    // Everything before start belongs to the caller, so lowercasing, the number test and the
    // truncation below work from this offset on.
    std::size_t const start = out.size();
    out.append(domain);
    std::transform(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                   out.begin() + static_cast<std::ptrdiff_t>(start), to_ascii_lower);
    if (!ends_in_a_number(std::string_view{out}.substr(start)))
        return HostKind::Domain;
    // The address must be read before out is cut back, since the text being parsed lies in out
    // itself.
    auto const address = parse_ipv4(std::string_view{out}.substr(start));
    out.resize(start);
    if (!address)
        return core::Unexpected(address.error());
    serialise_ipv4(*address, out);
    return HostKind::Ipv4;
}

} // namespace

core::Result<HostKind> parse_host(std::string_view input, bool is_opaque, std::string& out) {
    // Brackets are looked at before is_opaque, so special and non-special URLs share the IPv6
    // syntax.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return fail("invalid IPv6 address");
        serialise_ipv6(TRY(parse_ipv6(input.substr(1, input.size() - 2))), out);
        return HostKind::Ipv6;
    }
    if (is_opaque)
        return parse_opaque_host(input, out);

    bool const plain = std::none_of(input.begin(), input.end(), [](char c) { return c == '%' || c & 0x80; });
    if (plain)
        return finish_ascii_domain(input, out);
    // Decoding happens once. "%41.com" becomes "A.com" and needs only lowercasing, while "%2541"
    // becomes "%41" and is refused for its '%'.
    std::string const domain = percent_decode(input);
    if (std::none_of(domain.begin(), domain.end(), [](char c) { return c & 0x80; }))
        return finish_ascii_domain(domain, out);
    // The IDNA result goes through the same checks as a plain domain, because the mapping can
    // produce new ASCII text: fullwidth digits become ordinary ones and may form an IPv4 address.
    return finish_ascii_domain(TRY(unicode_domain_to_ascii(domain)), out);
}

} // namespace varnello::net::detail
