/*
 * Checks what three commands, reveal, show and open, make the host do, and how they word a
 * refusal. The fixture builds a download folder inside a temporary home and names it in a state
 * file. Each result is flattened to one string, so a single comparison covers both the error and
 * the action the host recorded.
 */
#include "files/shell_actions.hpp"

#include "core/build_config.hpp"
#include "net/url.hpp"
#include "support/recording_host.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace varnello::files {
namespace {

namespace fs = std::filesystem;

class ShellActionsTest : public ::testing::Test {
protected:
    ShellActionsTest() {
        fs::create_directories(downloads());
        fs::create_directories(app_data());
        // The show tests get their download root from this file, through the app data folder they
        // pass in.
        std::ofstream{app_data() / "state.json"} << core::Json{{"downloadDir", downloads().string()}}.dump();
    }
    fs::path app_data() const { return dir_.path() / "app"; }
    // The space and the percent sign are there so that a folder URI built without escaping fails
    // the comparison.
    fs::path downloads() const { return dir_.path() / "dl 100%"; }
    // An error wins over anything recorded; otherwise the newest host action is given, and the
    // body only when the host recorded none.
    std::string outcome(core::Result<core::Answer> const& result) const {
        if (!result)
            return "error: " + result.error().text();
        auto const actions = host_.actions();
        return actions.empty() ? result->body : actions.back();
    }

    // Stays above home_, whose initializer reads its path.
    testing::TempDir dir_;
    // The download folder is taken only below the home.
    testing::ScopedEnv home_{"HOME", dir_.path().string()};
    testing::RecordingHost host_;
};

TEST_F(ShellActionsTest, RevealWantsAnExistingFile) {
    std::ofstream{downloads() / "a.mov"} << "x";
    // The folder exists, yet it is refused: only a file can be revealed.
    EXPECT_EQ(outcome(vn_reveal(host_, downloads().string())), "error: that clip isn't where it was");
    EXPECT_EQ(outcome(vn_reveal(host_, (downloads() / "b.mov").string())),
              "error: that clip isn't where it was");
    EXPECT_EQ(outcome(vn_reveal(host_, (downloads() / "a.mov").string())),
              "reveal " + (downloads() / "a.mov").string());
}

TEST_F(ShellActionsTest, ShowOpensTheFolderBelowTheDownloadRoot) {
    fs::create_directories(downloads() / "Job#1/day 2");
    std::ofstream{downloads() / "Job#1/day 2/clip.mov"} << "x";
    // Written out by hand as the reference: space becomes %20, "%" becomes %25 and "#" becomes
    // %23, while the slashes stay.
    std::string const folder_uri = "file://" + dir_.path().string() + "/dl%20100%25/Job%231/day%202";
    EXPECT_EQ(outcome(vn_show(host_, app_data(), "Job#1/day 2/clip.mov")), "open_uri " + folder_uri);
    // Backslashes count as separators, and a path naming a folder opens that folder, not its
    // parent.
    EXPECT_EQ(outcome(vn_show(host_, app_data(), "Job#1\\day 2")), "open_uri " + folder_uri);
    EXPECT_EQ(outcome(vn_show(host_, app_data(), "Job#1/not yet/clip.mov")),
              "error: that folder isn't there");
    EXPECT_EQ(outcome(vn_show(host_, app_data(), "../..")), "error: the file needs a name");
}

TEST_F(ShellActionsTest, OpenAllowsHttpsAndMailToSupportOnly) {
    std::string const support{core::SupportAddress};
    struct Case {
        std::string url;
        std::string outcome;
    };
    // The accepted links come out normalised: host in lower case, space escaped, "/" for an empty
    // path. A second recipient after a comma is refused like a foreign one.
    Case const cases[] = {
        {"https://Example.com/a b?q#f", "open_uri https://example.com/a%20b?q#f"},
        {"HTTPS://x.test", "open_uri https://x.test/"},
        {"mailto:" + support + "?subject=Card%20help", "open_uri mailto:" + support + "?subject=Card%20help"},
        {"mailto:someone@else.test", "error: only a message to " + support + " opens"},
        {"mailto:" + support + ",x@else.test", "error: only a message to " + support + " opens"},
        {"http://example.com/", "error: only https links open outside"},
        {"file:///etc/passwd", "error: only https links open outside"},
        {"javascript:alert(1)", "error: only https links open outside"},
        {"not a url", "error: relative URL without a base"},
        {"https://exa mple.com", "error: " + net::parse_url("https://exa mple.com").error().text()},
    };
    for (auto const& [url, expected] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(outcome(vn_open(host_, url, support)), expected);
    }
}

} // namespace
} // namespace varnello::files
