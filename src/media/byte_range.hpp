#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnello::media {

// Both ends included.
struct ByteSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(ByteSpan const&) const = default;
};

// ASCII digits with an optional leading "+", fitting 64 bits unsigned; anything else is nothing.
std::optional<std::uint64_t> parse_number(std::string_view text);

// The span a Range header value (already trimmed) asks of a file of `length_bytes`; nothing when the
// range is not satisfiable. Only the first range of a list counts.
std::optional<ByteSpan> evaluate_range(std::string_view value, std::uint64_t length_bytes);

} // namespace varnello::media
