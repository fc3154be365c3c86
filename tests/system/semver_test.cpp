/*
 * Checks version parsing and ordering, on which telling a newer release from an older one rests.
 */
#include "system/semver.hpp"

#include <gtest/gtest.h>

namespace varnello::system {
namespace {

TEST(SemverTest, OrdersBySemanticVersionRules) {
    // Each pair: the first is older than the second.
    std::pair<char const*, char const*> const older[] = {
        {"0.3.5", "0.3.6"},
        {"0.3.9", "0.3.10"},
        {"0.9.0", "0.10.0"},
        {"0.3.5", "1.0.0"},
        {"0.3.6-beta", "0.3.6"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-rc.1", "1.0.0"},
        {"0.3.5", "v0.3.6"},
    };
    // Both directions are compared, so an ordering that calls each older than the other fails.
    // Numbers compare by value, so 0.3.10 follows 0.3.9, and a leading v is accepted.
    for (auto const& [a, b] : older) {
        SCOPED_TRACE(std::string{a} + " < " + b);
        auto const first = parse_semver(a);
        auto const second = parse_semver(b);
        ASSERT_TRUE(first && second);
        EXPECT_LT(*first, *second);
        EXPECT_GT(*second, *first);
    }
    // Build metadata after the plus sign has no part in equality.
    EXPECT_EQ(*parse_semver("0.3.5+build.7"), *parse_semver("0.3.5"));
}

TEST(SemverTest, RefusesWhatIsNotAVersion) {
    // Among these are leading zeros, empty identifiers and a number too large for 64 bits, which
    // must be refused rather than wrap round.
    for (char const* text : {"", "0.3", "0.3.5.1", "03.1.0", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+",
                             "1.2.3-a..b", " 1.2.3", "1.2.-3", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_semver(text)) << text;
}

} // namespace
} // namespace varnello::system
