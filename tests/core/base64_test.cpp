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

} // namespace
} // namespace varnello::core
