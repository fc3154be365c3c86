// libFuzzer target: the range rules and the number rule against a plain reference.
#include "media/byte_range.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace varnello::media;

namespace {

// Reference number rule: optional "+", then 1 to 20 digits whose value fits 64 bits.
bool reference_number(std::string_view text, std::uint64_t& value) {
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    unsigned __int128 wide = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        wide = wide * 10 + static_cast<unsigned>(c - '0');
        if (wide > ~std::uint64_t{0})
            return false;
    }
    value = static_cast<std::uint64_t>(wide);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 8)
        return 0;
    std::uint64_t length = 0;
    std::memcpy(&length, data, 8);
    if (data[0] & 1)
        length %= 4096; // small files too, where most edges are
    std::string_view const value{reinterpret_cast<char const*>(data + 8), size - 8};

    std::uint64_t expected = 0;
    bool const is_number = reference_number(value, expected);
    auto const number = parse_number(value);
    if (is_number != number.has_value() || (number && *number != expected))
        std::abort();

    if (auto const span = evaluate_range(value, length)) {
        if (span->start > span->end || span->end >= length || !value.starts_with("bytes="))
            std::abort();
    }
    return 0;
}
