/*
 * Checks the answers of vn_version and vn_about as JSON text, then the raw text of the embedded
 * open_source_list.
 */
#include "shell/about.hpp"

#include <gtest/gtest.h>

namespace varnello::shell {
namespace {

TEST(About, VersionIsTheProductVersion) {
    EXPECT_EQ(vn_version()->body, R"("0.3.5")");
}

TEST(About, AnswersComponentsNativeNpmAndVersionInOrder) {
    auto const first = vn_about();
    ASSERT_TRUE(first);
    // Whole results are compared here, so a second call has to give an answer equal to the first.
    EXPECT_EQ(first, vn_about());

    auto const about = core::OrderedJson::parse(first->body);
    std::vector<std::string> keys;
    for (auto const& [key, value] : about.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"libraries", "native", "npm", "version"}));
    EXPECT_EQ(about["native"], core::OrderedJson::array());
    EXPECT_EQ(about["npm"], core::OrderedJson::array());
    EXPECT_EQ(about["version"], "0.3.5");

    auto const& components = about["libraries"];
    ASSERT_TRUE(components.is_array());
    ASSERT_FALSE(components.empty());
    for (auto const& component : components) {
        SCOPED_TRACE(component.dump());
        std::vector<std::string> members;
        for (auto const& [key, value] : component.items())
            members.push_back(key);
        // This order isn't alphabetical, so the check needs a Json that keeps insertion order:
        // sorted by key, the members would read l, n, on, v.
        EXPECT_EQ(members, (std::vector<std::string>{"n", "v", "l", "on"}));
        EXPECT_FALSE(component["v"].get<std::string>().empty());
        EXPECT_FALSE(component["l"].get<std::string>().empty());
        EXPECT_EQ(component["on"], core::OrderedJson::array({"x86_64-unknown-linux-gnu"}));
    }
}

TEST(About, EmbeddedListIsCompactWithOneFinalLineFeed) {
    ASSERT_TRUE(open_source_list.ends_with("}\n"));
    // find gives the first line feed, so meeting it at the last index rules out an earlier one.
    EXPECT_EQ(open_source_list.find('\n'), open_source_list.size() - 1);
    // This looks at the whole text, so a colon followed by a space inside a value would fail it
    // too.
    EXPECT_EQ(open_source_list.find(": "), std::string_view::npos);
    EXPECT_NE(open_source_list.find(R"("n":"nlohmann-json")"), std::string_view::npos);
}

} // namespace
} // namespace varnello::shell
