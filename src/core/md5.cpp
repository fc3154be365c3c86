#include "core/md5.hpp"

#include "core/md5_blocks.hpp"

#include <algorithm>
#include <cstring>

namespace varnello::core {

Md5::Blocks Md5::begin_blocks(std::span<char const> bytes) {
    auto const held = static_cast<std::size_t>(length_ % 64);
    if (held != 0 || bytes.size() < 64) {
        // The tail takes bytes until it is a whole block, hashed then, or `bytes` runs out.
        auto const taken = std::min(bytes.size(), 64 - held);
        std::memcpy(tail_.data() + held, bytes.data(), taken);
        length_ += taken;
        bytes = bytes.subspan(taken);
        if (held + taken == 64)
            md5_blocks::one(state_, tail_.data(), 1);
    }
    std::size_t const count = length_ % 64 == 0 ? bytes.size() / 64 : 0;
    length_ += count * 64;
    return {reinterpret_cast<unsigned char const*>(bytes.data()), count, bytes.subspan(count * 64)};
}

void Md5::end_blocks(std::span<char const> rest) {
    // Only ever less than a block, after whole blocks or a tail made whole.
    std::memcpy(tail_.data(), rest.data(), rest.size());
    length_ += rest.size();
}

void Md5::update(std::span<char const> bytes) {
    auto const blocks = begin_blocks(bytes);
    md5_blocks::one(state_, blocks.data, blocks.count);
    end_blocks(blocks.rest);
}

std::string Md5::finish() {
    std::uint64_t const bits = length_ * 8;
    std::array<char, 72> padding{};
    padding[0] = static_cast<char>(0x80);
    // The 0x80, zeros up to 56 bytes past a block's start, then the length in bits, little-endian.
    std::size_t const pad = 1 + (119 - length_ % 64) % 64;
    for (std::size_t i = 0; i < 8; ++i)
        padding[pad + i] = static_cast<char>(bits >> (8 * i));
    update(std::span{padding.data(), pad + 8});

    constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    for (std::uint32_t const word : state_)
        for (int byte = 0; byte < 4; ++byte) {
            auto const value = (word >> (8 * byte)) & 0xff;
            text.push_back(Hex[value >> 4]);
            text.push_back(Hex[value & 0xf]);
        }
    reset();
    return text;
}

std::string md5_hex(std::span<char const> bytes) {
    Md5 md5;
    md5.update(bytes);
    return md5.finish();
}

} // namespace varnello::core
