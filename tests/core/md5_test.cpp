/*
 * Checks MD5 along three paths that must agree: md5_hex over a whole input, an Md5 object fed in
 * pieces, and the block functions that advance raw states. Known digests anchor the first, which
 * then serves as the reference for the second. The vector routine is compared with the one-stream
 * routine.
 */
#include "core/md5.hpp"
#include "core/md5_blocks.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace varnello::core {
namespace {

TEST(Md5, PublishedDigests) {
    struct Case {
        std::string input;
        std::string digest;
    } const cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(md5_hex(c.input), c.digest) << c.input.size() << " bytes";
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator{seed};
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

TEST(Md5, AnySplitOfTheInputGivesTheSameDigestAndFinishStartsAfresh) {
    std::string const input = random_bytes(1000, 1);
    std::string const whole = md5_hex(input);
    // Sizes on both sides of 64 and 128 make pieces end just before, on and just after a block
    // boundary. With 999 the last piece is a single byte, since substr stops at the end.
    for (std::size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 128, 999}) {
        Md5 md5;
        for (std::size_t at = 0; at < input.size(); at += piece)
            md5.update(std::string_view{input}.substr(at, piece));
        EXPECT_EQ(md5.finish(), whole) << "pieces of " << piece;
        md5.update(std::string_view{"abc"});
        EXPECT_EQ(md5.finish(), "900150983cd24fb0d6963f7d28e17f72") << "after pieces of " << piece;
    }
}

TEST(Md5, LanesHashAsOneStreamDoes) {
    std::size_t const lanes = md5_blocks::lanes();
    if (lanes == 0)
        GTEST_SKIP() << "no vector unit that serves";
    std::vector<std::string> data;
    std::vector<unsigned char const*> pointers;
    std::vector<Md5::State> states(lanes), expected(lanes);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        // 33 whole blocks, 2112 bytes, need no padding. Strings this long live on the heap, so the
        // pointers stay good when the vector grows and moves them.
        data.push_back(random_bytes(64 * 33, static_cast<unsigned>(100 + lane)));
        pointers.push_back(reinterpret_cast<unsigned char const*>(data.back().data()));
        // Both copies start alike, but the first word differs by lane, so swapped lanes would
        // show.
        states[lane] = expected[lane] = {static_cast<std::uint32_t>(lane), 1, 2, 0xffffffff};
        md5_blocks::one(expected[lane], pointers[lane], 33);
    }
    md5_blocks::many(states.data(), pointers.data(), 33);
    EXPECT_EQ(states, expected);
}

} // namespace
} // namespace varnello::core
