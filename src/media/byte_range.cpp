/*
 * Turns the text of a Range header into a span that lies wholly inside the file. evaluate_range
 * cuts out the first range, splits it at the dash and reads the sides with parse_number. Malformed
 * text and a range outside the file both give nothing, so a caller can't tell them apart.
 */
#include "media/byte_range.hpp"

#include "media/text_trim.hpp"

#include <algorithm>
#include <limits>

namespace varnello::media {

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since the unsigned value would wrap: after
        // 1844674407370955161 a 5 still fits, a 6 doesn't.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<ByteSpan> evaluate_range(std::string_view value, std::uint64_t length_bytes) {
    constexpr std::string_view Unit = "bytes=";
    if (!value.starts_with(Unit))
        return std::nullopt;
    value.remove_prefix(Unit.size());
    value = trim_white_space(value.substr(0, value.find(',')));

    auto const dash = value.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    std::string_view const a = value.substr(0, dash);
    std::string_view const b = value.substr(dash + 1);
    std::uint64_t const last = length_bytes == 0 ? 0 : length_bytes - 1;

    ByteSpan span;
    // No start asks for the last bytes: "-500" gives 500 to 999 of 1000 bytes, and the whole of a
    // 200-byte file.
    if (a.empty()) {
        auto const suffix = parse_number(b);
        if (!suffix || length_bytes == 0 || *suffix == 0)
            return std::nullopt;
        span.start = *suffix > length_bytes ? 0 : length_bytes - *suffix;
        span.end = last;
    } else {
        auto const start = parse_number(a);
        if (!start)
            return std::nullopt;
        span.start = *start;
        if (b.empty()) {
            span.end = last;
        } else {
            auto const end = parse_number(b);
            if (!end)
                return std::nullopt;
            span.end = std::min(*end, last);
        }
    }
    // An empty file ends here too: "0-" gives start 0 and end 0, but start isn't below the length.
    if (span.start > span.end || span.start >= length_bytes)
        return std::nullopt;
    return span;
}

} // namespace varnello::media
