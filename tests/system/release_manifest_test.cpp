/*
 * Checks how an update manifest is reduced to the version, notes, URL and signature for one
 * target, and which error text each incomplete manifest gives. Strings go straight into the
 * parser, so no server or file is involved.
 */
#include "system/release_manifest.hpp"

#include <gtest/gtest.h>

namespace varnello::system {
namespace {

TEST(ReleaseManifestTest, ReadsTheTargetEntryOrTheTopLevelFields) {
    // The top level has a URL and signature of its own, so the l values below show that the
    // target's entry wins over them, and that the Windows entry is passed over.
    auto const by_target = parse_release_manifest(
        R"({"version":"0.3.6","notes":"Faster","pub_date":"2026-12-01T00:00:00Z","url":"https://x/top",
            "signature":"top","platforms":{"windows-x86_64":{"url":"https://x/w","signature":"w"},
            "linux-x86_64":{"url":"https://x/l","signature":"l"}}})",
        UpdateTarget);
    ASSERT_TRUE(by_target) << by_target.error().text();
    EXPECT_EQ(by_target->version, "0.3.6");
    EXPECT_EQ(by_target->notes, "Faster");
    EXPECT_EQ(by_target->url, "https://x/l");
    EXPECT_EQ(by_target->signature, "l");

    auto const top =
        parse_release_manifest(R"({"version":"0.3.6","url":"https://x/p","signature":"s"})", UpdateTarget);
    ASSERT_TRUE(top);
    // Notes are optional: leaving them out gives an empty text, not an error.
    EXPECT_EQ(top->notes, "");
    EXPECT_EQ(top->url, "https://x/p");
}

TEST(ReleaseManifestTest, RefusesManifestsWithoutWhatTheTargetNeeds) {
    struct Case {
        char const* body;
        char const* error;
    };
    // Valid JSON that is not an object gets the same error as no JSON. An entry for another
    // platform does not help this target, so its URL counts as missing. A field of the wrong type,
    // like the signature 7, counts as not set.
    Case const cases[] = {
        {"not json", "the update manifest is not a JSON object"},
        {"[1]", "the update manifest is not a JSON object"},
        {R"({"url":"u","signature":"s"})", "the `version` field was not set on the updater response"},
        {R"({"version":"0.3.6","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"0.3.6","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"0.3.6","platforms":{"linux-x86_64":{"url":"u","signature":7}}})",
         "the `signature` field was not set on the updater response"},
    };
    for (auto const& c : cases) {
        auto const release = parse_release_manifest(c.body, UpdateTarget);
        ASSERT_FALSE(release) << c.body;
        EXPECT_EQ(release.error().text(), c.error) << c.body;
    }
}

} // namespace
} // namespace varnello::system
