/*
 * Converts between bytes and Base64 text through 24-bit groups: three bytes on one side, four
 * 6-bit characters on the other. base64_encode fills a short last group with "=", while
 * base64_decode skips "=" and works out the tail from the number of characters left over. The two
 * functions share no state.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace varnello::core {

std::string base64_encode(std::string_view bytes) {
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t const n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += Alphabet[n >> 18 & 63];
        out += Alphabet[n >> 12 & 63];
        out += Alphabet[n >> 6 & 63];
        out += Alphabet[n & 63];
    }
    if (std::size_t const rest = bytes.size() - i; rest != 0) {
        // A lone byte 0x4D gives n = 0x4D0000, indices 19 and 16, so "TQ==". The second byte is
        // read only when it exists.
        std::uint32_t const n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out += Alphabet[n >> 18 & 63];
        out += Alphabet[n >> 12 & 63];
        out += rest == 2 ? Alphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    static constexpr auto Values = [] {
        std::array<std::int8_t, 256> table{};
        table.fill(-1);
        for (int i = 0; i < 64; ++i)
            table[static_cast<unsigned char>(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i])] =
                static_cast<std::int8_t>(i);
        // -2 marks characters to skip, so the decoder has to test for it before its general check
        // for negatives.
        for (char const dropped : {' ', '\t', '\n', '\f', '\r', '='})
            table[static_cast<unsigned char>(dropped)] = -2;
        return table;
    }();

    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t group = 0;
    int count = 0;
    for (char const c : text) {
        std::int8_t const value = Values[static_cast<unsigned char>(c)];
        if (value == -2)
            continue;
        if (value < 0)
            return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>(group >> 16);
            out += static_cast<char>(group >> 8 & 0xff);
            out += static_cast<char>(group & 0xff);
            group = 0;
            count = 0;
        }
    }
    switch (count) {
    case 1:
        return std::nullopt;
    case 2:
        // Two characters carry 12 bits, the low 4 of them spare: "TQ" is 1232, and 1232 >> 4 = 77,
        // "M".
        out += static_cast<char>(group >> 4);
        break;
    case 3:
        out += static_cast<char>(group >> 10);
        out += static_cast<char>(group >> 2 & 0xff);
        break;
    default:
        break;
    }
    return out;
}

} // namespace varnello::core
