#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace varnello::core {
namespace {

using namespace std::literals;

TEST(Base64, EncodesWithPadding) {
    // The RFC 4648 test vectors, plus bytes above 0x7f and a zero byte.
    std::pair<std::string_view, std::string_view> const cases[] = {
        {""sv, ""},
        {"f"sv, "Zg=="},
        {"fo"sv, "Zm8="},
        {"foo"sv, "Zm9v"},
        {"foob"sv, "Zm9vYg=="},
        {"fooba"sv, "Zm9vYmE="},
        {"foobar"sv, "Zm9vYmFy"},
        {"\xff\xfe\x00"sv, "//4A"},
    };
    for (auto [raw, encoded] : cases) {
        SCOPED_TRACE(encoded);
        EXPECT_EQ(base64_encode(raw), encoded);
    }
}

TEST(Base64, DecodesLeniently) {
    std::pair<std::string_view, std::optional<std::string_view>> const cases[] = {
        {"Zm9vYmE=", "fooba"sv},
        {"Zm9v\r\nYm\tE", "fooba"sv}, // white space anywhere, padding optional
        {"=Zm=9vY=g", "foob"sv},      // "=" dropped wherever it stands
        {"Zh==", "f"sv},              // spare low bits ignored
        {"//4A", "\xff\xfe\x00"sv},
        {" = \f\n", ""sv},
        {"", ""sv},
        {"Zm9vY", std::nullopt}, // one character left over
        {"Zm-v", std::nullopt},  // URL-safe alphabet refused
        {"Zm_v", std::nullopt},
        {"Zm9v\v", std::nullopt}, // vertical tab is not dropped
        {"Zm9v\xc3\xa9", std::nullopt},
    };
    for (auto [encoded, raw] : cases) {
        SCOPED_TRACE(encoded);
        EXPECT_EQ(base64_decode(encoded), raw);
    }
    std::string all_bytes;
    for (int i = 0; i < 256; ++i)
        all_bytes += static_cast<char>(i);
    EXPECT_EQ(base64_decode(base64_encode(all_bytes)), all_bytes);
}

} // namespace
} // namespace varnello::core
