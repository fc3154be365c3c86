/*
 * Hashes whole 64-byte blocks into MD5 chaining states, either one stream through OpenSSL or eight
 * streams side by side with AVX2. Padding and length counting stay with Md5, whose states are
 * updated in place. On x86-64 many() runs AVX2 instructions without testing the processor, so a
 * caller must first see lanes() answer 8, then pass eight states and eight pointers, each to
 * blocks * 64 readable bytes.
 */
#include "core/md5_blocks.hpp"

// The chaining state is only reachable through OpenSSL's older interface, which 3.0 deprecated but
// still ships; its block function is the fastest one-stream MD5 there is.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <immintrin.h>

#include <cstdint>
#include <utility>

namespace varnello::core::md5_blocks {

void one(Md5::State& state, unsigned char const* data, std::size_t blocks) {
    // Md5::update calls this even when no whole block is at hand.
    if (blocks == 0)
        return;
    // The zeroed context holds no buffered bytes, so a multiple of 64 goes straight into A to D
    // and nothing is left behind. The context's own length count is dropped, as MD5_Final is never
    // called.
    MD5_CTX ctx{};
    ctx.A = state[0];
    ctx.B = state[1];
    ctx.C = state[2];
    ctx.D = state[3];
    MD5_Update(&ctx, data, blocks * 64);
    state = {ctx.A, ctx.B, ctx.C, ctx.D};
}

#if defined(__x86_64__)

namespace {

constexpr std::uint32_t Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// One row per round, cycled every four steps: round 1, step 6 rotates by Shifts[1][2] = 14.
constexpr int Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Which message word step `i` of round `round` adds.
constexpr int word_of(int round, int i) {
    // The & 15 wraps the index within the block: round 2, step 4 gives 5 + 3 * 4 = 17, so word 1.
    constexpr int Start[4] = {0, 1, 5, 0}, Stride[4] = {1, 5, 3, 7};
    return (Start[round] + Stride[round] * i) & 15;
}

// Lets these functions use AVX2 while the rest of the file keeps the build's general target.
#define VN_AVX2 __attribute__((target("avx2")))

template<int Shift>
VN_AVX2 inline __m256i rotate_left(__m256i x) {
    // AVX2 has no 32-bit rotate, so two shifts are joined.
    return _mm256_or_si256(_mm256_slli_epi32(x, Shift), _mm256_srli_epi32(x, 32 - Shift));
}

template<int Round>
VN_AVX2 inline __m256i mix(__m256i b, __m256i c, __m256i d) {
    // Selects c where a bit of b is set and d elsewhere, without needing a NOT; round 1 does the
    // same with d choosing between b and c.
    if constexpr (Round == 0)
        return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
    else if constexpr (Round == 1)
        return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
    else if constexpr (Round == 2)
        return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
    else
        return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
}

// Turns eight rows of eight words (one row per lane) into eight vectors of one word from each lane.
VN_AVX2 inline void transpose(__m256i rows[8]) {
    // The unpack instructions work within each 128-bit half. After two passes quads[0] holds word
    // 0 of lanes 0 to 3 in its low half and word 4 in its high half, and quads[4] the same for
    // lanes 4 to 7. The last loop joins low halves (0x20) into rows 0 to 3 and high halves (0x31)
    // into rows 4 to 7.
    __m256i pairs[8], quads[8];
    for (int i = 0; i < 8; i += 2) {
        pairs[i] = _mm256_unpacklo_epi32(rows[i], rows[i + 1]);
        pairs[i + 1] = _mm256_unpackhi_epi32(rows[i], rows[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        quads[i] = _mm256_unpacklo_epi64(pairs[i], pairs[i + 2]);
        quads[i + 1] = _mm256_unpackhi_epi64(pairs[i], pairs[i + 2]);
        quads[i + 2] = _mm256_unpacklo_epi64(pairs[i + 1], pairs[i + 3]);
        quads[i + 3] = _mm256_unpackhi_epi64(pairs[i + 1], pairs[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        rows[i] = _mm256_permute2x128_si256(quads[i], quads[i + 4], 0x20);
        rows[i + 4] = _mm256_permute2x128_si256(quads[i], quads[i + 4], 0x31);
    }
}

struct Lanes {
    __m256i a, b, c, d;
};

template<int Round, int Step>
VN_AVX2 inline void step(Lanes& v, __m256i const* words) {
    __m256i const sum =
        _mm256_add_epi32(_mm256_add_epi32(v.a, mix<Round>(v.b, v.c, v.d)),
                         _mm256_add_epi32(words[word_of(Round, Step)],
                                          _mm256_set1_epi32(static_cast<int>(Sines[Round * 16 + Step]))));
    __m256i const next = _mm256_add_epi32(v.b, rotate_left<Shifts[Round][Step % 4]>(sum));
    // The registers change roles instead of the code. After four steps each is back under its own
    // name, so the 16 steps of a round need no reordering.
    v = {v.d, next, v.b, v.c};
}

// The comma fold runs the steps strictly in order, which matters because each uses the result of
// the one before. Steps are template arguments because the shift counts must be constants.
template<int Round, int... Steps>
VN_AVX2 inline void round(Lanes& v, __m256i const* words, std::integer_sequence<int, Steps...>) {
    (step<Round, Steps>(v, words), ...);
}

// One word of every lane's state.
VN_AVX2 inline __m256i gather(Md5::State const* states, int word) {
    // setr takes lane 0 first, the same lane order that transpose produces.
    return _mm256_setr_epi32(static_cast<int>(states[0][word]), static_cast<int>(states[1][word]),
                             static_cast<int>(states[2][word]), static_cast<int>(states[3][word]),
                             static_cast<int>(states[4][word]), static_cast<int>(states[5][word]),
                             static_cast<int>(states[6][word]), static_cast<int>(states[7][word]));
}

VN_AVX2 void many_avx2(Md5::State* states, unsigned char const* const* data, std::size_t blocks) {
    Lanes v{gather(states, 0), gather(states, 1), gather(states, 2), gather(states, 3)};
    for (std::size_t block = 0; block < blocks; ++block) {
        __m256i words[16];
        for (int lane = 0; lane < 8; ++lane) {
            // A block is two unaligned 32-byte loads: words 0 to 7 go to row lane, words 8 to 15
            // to row lane + 8, so each half is transposed by itself.
            auto const* at = reinterpret_cast<__m256i const*>(data[lane] + block * 64);
            words[lane] = _mm256_loadu_si256(at);
            words[lane + 8] = _mm256_loadu_si256(at + 1);
        }
        transpose(words);
        transpose(words + 8);
        // MD5 adds the state from before the block to the result of its four rounds.
        Lanes const before = v;
        constexpr auto Steps = std::make_integer_sequence<int, 16>{};
        round<0>(v, words, Steps);
        round<1>(v, words, Steps);
        round<2>(v, words, Steps);
        round<3>(v, words, Steps);
        v = {_mm256_add_epi32(v.a, before.a), _mm256_add_epi32(v.b, before.b),
             _mm256_add_epi32(v.c, before.c), _mm256_add_epi32(v.d, before.d)};
    }
    // The aligned stores below require 32-byte alignment.
    alignas(32) std::uint32_t out[4][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[0]), v.a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[1]), v.b);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[2]), v.c);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[3]), v.d);
    for (int lane = 0; lane < 8; ++lane)
        states[lane] = {out[0][lane], out[1][lane], out[2][lane], out[3][lane]};
}

} // namespace

std::size_t lanes() {
    // The processor is asked once; later calls reuse the answer.
    static bool const avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? 8 : 0;
}

void many(Md5::State* states, unsigned char const* const* data, std::size_t blocks) {
    many_avx2(states, data, blocks);
}

#else

std::size_t lanes() {
    return 0;
}

void many(Md5::State* states, unsigned char const* const* data, std::size_t blocks) {
    for (std::size_t lane = 0; lane < lanes(); ++lane)
        one(states[lane], data[lane], blocks);
}

#endif

} // namespace varnello::core::md5_blocks
