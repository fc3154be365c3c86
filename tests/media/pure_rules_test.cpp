/*
 * Checks media helpers on plain values: media types, numbers, byte ranges, request heads, token
 * targets and random ids. Inputs stand beside their expected results, many of them at the edge
 * where a rule changes its answer. The tests share no state and open no file or socket, so their
 * order does not matter.
 */
#include "media/byte_range.hpp"
#include "media/http_head.hpp"
#include "media/media_type.hpp"
#include "media/random_id.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace varnello::media {
namespace {

// After the last dot of "/cards.mov/clip" comes "mov/clip", which matches no type, so the fallback
// results. A path with no dot, such as "mp4", is looked up whole.
TEST(MediaType, LooksAtTheLastDotOfTheWholePath) {
    struct Case {
        char const* path;
        char const* type;
    };
    Case const cases[] = {
        {"/a/b.mp4", "video/mp4"},
        {"/a/B.M4V", "video/mp4"},
        {"/a/take.MOV", "video/quicktime"},
        {"x.webm", "video/webm"},
        {"x.wav", "audio/wav"},
        {"x.BWF", "audio/wav"},
        {"x.mp3", "audio/mpeg"},
        {"x.m4a", "audio/mp4"},
        {"x.jpg", "image/jpeg"},
        {"x.jpeg", "image/jpeg"},
        {"x.png", "image/png"},
        {"/cards.mov/clip", "application/octet-stream"},
        {"mp4", "video/mp4"},
        {"/a/clip.", "application/octet-stream"},
        {"/a/clip.mp4.part", "application/octet-stream"},
        {"/a/clip.mp4x", "application/octet-stream"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(media_type(c.path), c.type) << c.path;
}

TEST(NumberRule, TakesDigitsWithAnOptionalPlus) {
    EXPECT_EQ(parse_number("0"), 0u);
    EXPECT_EQ(parse_number("+17"), 17u);
    // Leading zeros do not count towards overflow: this is 2^64 - 1, while 2^64 is among the
    // refused texts below.
    EXPECT_EQ(parse_number("0018446744073709551615"), 18446744073709551615u);
    for (char const* bad :
         {"", "+", "-", "-1", "++1", " 1", "1 ", "1a", "18446744073709551616", "99999999999999999999"})
        EXPECT_FALSE(parse_number(bad)) << bad;
}

TEST(RangeRules, HandleTheEdgesOfTheFile) {
    EXPECT_EQ(evaluate_range("bytes=0-", 1), (ByteSpan{0, 0}));
    EXPECT_EQ(evaluate_range("bytes=-1", 1), (ByteSpan{0, 0}));
    EXPECT_FALSE(evaluate_range("bytes=0-", 0));
    EXPECT_FALSE(evaluate_range("bytes=0-0", 0));
    EXPECT_FALSE(evaluate_range("bytes=-5", 0));
    // Both ends of a span are inclusive, so an end past the file is cut to size - 1, here 2^64 -
    // 2.
    EXPECT_EQ(evaluate_range("bytes=5-18446744073709551615", 18446744073709551615u),
              (ByteSpan{5, 18446744073709551614u}));
}

TEST(HeadScan, StopsAtTheBlankLineOrTheLimit) {
    EXPECT_EQ(scan_head("GET / HTTP/1.1\r\n\r\nbody").state, HeadState::Complete);
    // "GET / HTTP/1.1" is 14 bytes, so the count leaves out the line ends that close the head.
    EXPECT_EQ(scan_head("GET / HTTP/1.1\r\n\r\nbody").head_bytes, 14u);
    EXPECT_EQ(scan_head("\r\n\r").state, HeadState::ReadMore);
    EXPECT_EQ(scan_head(std::string(MaxHeadBytes, 'a')).state, HeadState::ReadMore);
    EXPECT_EQ(scan_head(std::string(MaxHeadBytes + 1, 'a')).state, HeadState::TooLong);
}

TEST(Target, NeedsExactlyThreeSegmentsUnderTheToken) {
    using Parts = std::optional<std::array<std::string_view, 2>>;
    EXPECT_EQ(token_target("/t/f/x", "t"), (Parts{{"f", "x"}}));
    EXPECT_EQ(token_target("//t/p/0///?a=/b", "t"), (Parts{{"p", "0"}}));
    EXPECT_EQ(token_target("/t//0", "t"), (Parts{{"", "0"}}));
    // One entry, "t/f/x/", does match: the leading slash is optional and a trailing one is
    // dropped.
    for (char const* other : {"", "/", "?", "/t/f", "/t/f/x/y", "/u/f/x", "t/f/x/", "/T/f/x"})
        EXPECT_EQ(token_target(other, "t"),
                  std::string_view{other} == "t/f/x/" ? (Parts{{"f", "x"}}) : Parts{})
            << other;
}

TEST(RandomId, Is32LowercaseHexDigitsAndUnpredictable) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string const id = random_hex_id();
        EXPECT_TRUE(std::regex_match(id, std::regex{"[0-9a-f]{32}"})) << id;
        seen.insert(id);
    }
    // The set drops repeats, so a size of 100 means that no two ids were equal.
    EXPECT_EQ(seen.size(), 100u);
}

} // namespace
} // namespace varnello::media
