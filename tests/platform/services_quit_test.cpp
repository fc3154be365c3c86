// Quitting while long walks run: the program's services end them instead of waiting them out.
#include "app/services.hpp"
#include "core/build_config.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"
#include "support/wide_tree.hpp"

#include <mutex>

#include <gtest/gtest.h>

namespace varnello {
namespace {

TEST(ServicesQuit, LongWalksAreEndedAndAnsweredAtQuit) {
    testing::TempDir dir;
    auto const tree = dir.path() / "card";
    testing::make_wide_tree(tree);

    std::mutex mutex;
    std::map<std::string, core::Result<core::Answer>> answers;
    auto const reply_for = [&](std::string name) {
        return [&, name](core::Result<core::Answer> result) {
            std::lock_guard lock{mutex};
            answers.insert_or_assign(name, std::move(result));
        };
    };
    testing::RecordingHost host;
    {
        system::UpdateConfig no_updates;
        app::Services services{host, no_updates};
        services.context.locate_roots = {tree};
        auto calls = services.page_calls();
        core::Json const want = {{"path", "/gone/a.mxf"}, {"name", "a.mxf"}, {"size", 1}};
        calls({"main", std::string{core::SiteOrigin}, "vn_stat", {{"paths", {tree.string()}}}},
              reply_for("stat"));
        calls({"main", std::string{core::SiteOrigin}, "vn_locate", {{"wants", core::Json::array({want})}}},
              reply_for("locate"));
    }
    // Both calls were answered before the services went: the walk as stopped, the search with what it
    // found so far.
    std::lock_guard lock{mutex};
    ASSERT_TRUE(answers.contains("stat"));
    ASSERT_FALSE(answers.at("stat"));
    EXPECT_EQ(answers.at("stat").error().text(), "cancelled");
    ASSERT_TRUE(answers.contains("locate"));
    ASSERT_TRUE(answers.at("locate"));
    EXPECT_EQ(answers.at("locate")->body, "[[]]");
}

} // namespace
} // namespace varnello
