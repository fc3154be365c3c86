#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace varnello::core {

// Streaming MD5 (the published algorithm). Not thread-safe; one owner at a time.
class Md5 {
public:
    void update(std::span<char const> bytes);
    // 32 lowercase hexadecimal digits of everything fed since the last reset; then starts afresh.
    std::string finish();
    void reset() { *this = Md5{}; }

    using State = std::array<std::uint32_t, 4>;

    // For hashing a stream's whole blocks outside update(), with other streams' on the vector unit:
    // begin_blocks takes from `bytes` what the waiting tail needs and answers the whole blocks after
    // it, counted as fed; the caller hashes them into state(), then hands the rest to end_blocks.
    struct Blocks {
        unsigned char const* data;
        std::size_t count;
        std::span<char const> rest;
    };
    Blocks begin_blocks(std::span<char const> bytes);
    State& state() { return state_; }
    void end_blocks(std::span<char const> rest);

private:
    State state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::uint64_t length_ = 0; // bytes fed; the last length_ % 64 of them wait in tail_
    std::array<unsigned char, 64> tail_{};
};

// The digest of one buffer, as 32 lowercase hexadecimal digits.
std::string md5_hex(std::span<char const> bytes);

} // namespace varnello::core
