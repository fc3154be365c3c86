/*
 * Tests locate, which gives for each want, a recorded path with a name and a size, the files that
 * could be it. A file still at its recorded place answers directly, and the roots are searched for
 * the rest by search_key and size. The fixture keeps the progress reports, whose first and last
 * entries show the state before the walk and at its end. The last test runs vn_locate on a runtime
 * with a host that aborts it from inside a progress event.
 */
#include "files/locate.hpp"

#include "core/live.hpp"
#include "core/runtime.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"
#include "transfer/registry.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fstream>

#include <gtest/gtest.h>

namespace varnello::files {
namespace {

namespace fs = std::filesystem;
using Candidates = std::vector<std::vector<std::string>>;

class LocateTest : public ::testing::Test {
protected:
    fs::path root() const { return dir_.path() / "root"; }
    std::string at(fs::path const& rel) const { return (root() / rel).string(); }
    // Only name and size count in the search, so the content is just the letter x repeated.
    void file(fs::path const& rel, std::size_t size) {
        fs::create_directories((root() / rel).parent_path());
        std::ofstream{root() / rel, std::ios::binary} << std::string(size, 'x');
    }
    Candidates run(std::vector<LocateWant> const& wants, LocateLimits const& limits = {}) {
        // Cleared so that a test with several runs sees the reports of the latest one only.
        // cancel_ is not renewed: once cancelled, it would stay so for the rest of the test.
        reports_.clear();
        return locate(
            wants, {root()}, cancel_, [&](LocateProgress const& p) { reports_.push_back(p); }, limits);
    }

    testing::TempDir dir_;
    core::CancelToken cancel_;
    std::vector<LocateProgress> reports_;
};

TEST_F(LocateTest, SearchKeysTrimWantsAndLowerCaseByUnicodeRules) {
    struct Case {
        std::string_view name;
        bool trim;
        std::string_view key;
    };
    // Trimming takes Unicode spaces such as U+00A0 and U+3000 as well as ASCII ones. Without it
    // the blanks stay, but the case is still lowered. A key can be longer than its name, as İ
    // turns into an i and a combining dot.
    Case const cases[] = {
        {"  CLIP0001.MXF\t", true, "clip0001.mxf"},
        {"  CLIP0001.MXF\t", false, "  clip0001.mxf\t"},
        {"\u00a0\u2003ÇLIP Été.MOV\u3000", true, "çlip été.mov"},
        {"ΟΔΟΣ.MOV", true,
         "οδοσ.mov"},           // no final sigma before the dot ends the word? the dot is not a letter
        {"ΟΔΟΣ", true, "οδος"}, // final sigma
        {"İ.mxf", true, "i\u0307.mxf"},
        {"bad\xff.MOV", true, "bad\uFFFD.mov"},
        {" \t ", true, ""},
    };
    for (auto const& [name, trim, key] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(search_key(name, trim), key);
    }
}

TEST_F(LocateTest, RecordedPlacesAnswerWithoutASearch) {
    file("old/A001.MXF", 10);
    file("new/A001.MXF", 12);
    // Both wants record the same place. The file there has 10 bytes, which fits the first; the
    // second asks for 12, so its recorded place is turned down and the search finds the file in
    // new.
    auto const found = run({{at("old/A001.MXF"), "A001.MXF", 10}, {at("old/A001.MXF"), "A001.MXF", 12}});
    EXPECT_EQ(found, (Candidates{{at("old/A001.MXF")}, {at("new/A001.MXF")}}));
    ASSERT_GE(reports_.size(), 2u);
    // of counts just the wants left over for the search, here one of the two.
    EXPECT_EQ(reports_.front().of, 1u);
    EXPECT_EQ(reports_.front().dirs, 0u);
    EXPECT_EQ(reports_.back().found, 1u);
}

TEST_F(LocateTest, MatchesByNameWithoutCaseAndBySize) {
    file("card/CLIP0001.MXF", 100);
    file("other/clip0001.mxf", 99);
    auto const found = run({
        {"/gone/a", "clip0001.mxf", 100},
        {"/gone/b", "  clip0001.MXF ", 100}, // same key and size: the same candidates
        {"/gone/c", "clip0001.mxf", 5},      // right name, no file of that size
        {"/gone/d", "", 100},                // nothing to search for
    });
    EXPECT_EQ(found, (Candidates{{at("card/CLIP0001.MXF")}, {at("card/CLIP0001.MXF")}, {}, {}}));
    // The empty name is not counted, which leaves three of four. The two wants with the same key
    // and size count one each, so found ends at 2; the third never finds a file of 5 bytes.
    EXPECT_EQ(reports_.front().of, 3u);
    EXPECT_EQ(reports_.back().of, 3u);
    EXPECT_EQ(reports_.back().found, 2u);
    EXPECT_EQ(reports_.back().dirs, 3u); // the root and two folders
}

TEST_F(LocateTest, ExcludedHiddenAndTooDeepFoldersAreNotSearched) {
    // Thirteen folders, one inside the other. A file in the last is the fourteenth name on the way
    // down from the root and is still found; one folder deeper it is the fifteenth and is not.
    std::string deep = "d1";
    for (int level = 2; level <= 13; ++level)
        deep += "/d" + std::to_string(level);
    // Three folders are left out by name and .cache for its dot. The file system has to tell
    // Windows from windows, or two of these files would be one.
    file("Windows/x.mov", 1);
    file("node_modules/x.mov", 1);
    file("Program Files (x86)/x.mov", 1);
    file(".cache/x.mov", 1);
    file(deep + "/d14/x.mov", 1); // level 15
    file("windows/x.mov", 1);     // letter case differs from the excluded name
    file(deep + "/x.mov", 1);     // level 14
    file(".x.mov", 1);
    // A want that is never found keeps the walk going to the end.
    auto const found = run({{"/gone", "x.mov", 1}, {"/gone", "never.mov", 1}});
    ASSERT_EQ(found.size(), 2u);
    auto sorted = found[0];
    std::ranges::sort(sorted);
    EXPECT_EQ(sorted, (std::vector<std::string>{at(deep + "/x.mov"), at("windows/x.mov")}));
}

TEST_F(LocateTest, KeepsTheFirstEightInWalkOrder) {
    // Appended, not "f" + ...: GCC 12 at -O2 warns wrongly (-Wrestrict) about the latter.
    for (int i = 0; i < 12; ++i)
        file(std::string{"f"}.append(std::to_string(i)).append("/same.mov"), 3);
    fs::create_symlink(root() / "f0", root() / "link"); // links are never followed
    std::vector<std::string> walk_order;
    // Read from the same folder the walk will list, since f0 to f11 need not come in the order of
    // their numbers. Of the twelve, the first eight are expected.
    for (auto const& entry : fs::directory_iterator{root()})
        if (!entry.is_symlink())
            walk_order.push_back((entry.path() / "same.mov").string());
    walk_order.resize(8);
    EXPECT_EQ(run({{"/gone", "same.mov", 3}, {"/gone", "never.mov", 3}})[0], walk_order);
}

TEST_F(LocateTest, CancelOrTimeLimitEndsTheRunWithWhatWasFound) {
    file("here.mov", 1);
    file("a/b/c/far.mov", 1);
    // The first want is answered from its recorded place, the second needs the walk. A run that is
    // stopped early therefore has one result to keep and one to miss.
    std::vector<LocateWant> const wants{{at("here.mov"), "here.mov", 1}, {"/gone", "far.mov", 1}};

    core::CancelToken token;
    std::vector<LocateProgress> reports;
    auto const found = locate(wants, {root()}, token, [&](LocateProgress const& p) {
        reports.push_back(p);
        token.cancel(); // during the first report, before the walk
    });
    EXPECT_EQ(found, (Candidates{{at("here.mov")}, {}}));
    // One report comes before the walk and one at the end, and a cancelled run still sends the
    // last.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.back().dirs, 0u);

    // A limit below zero has run out before the walk begins, so the result does not depend on how
    // fast the machine is.
    EXPECT_EQ(run(wants, {.time_limit = std::chrono::seconds{-1}}), (Candidates{{at("here.mov")}, {}}));
    EXPECT_EQ(reports_.size(), 2u);
}

TEST_F(LocateTest, NoWantsAnswersEmptyAfterTwoReports) {
    EXPECT_EQ(run({}), Candidates{});
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_EQ(reports_.back().of, 0u);
}

// Aborts the "locate" registration when the first progress event goes out.
class AbortingHost final : public platform::Host {
public:
    explicit AbortingHost(core::Live& live) : live_{live} {}
    void emit(std::string_view event, std::string payload) override {
        // Empty only for the first event of a run, as each call adds an entry afterwards. Filling
        // the list beforehand therefore turns the abort off, which the second run in the test
        // below makes use of.
        if (events.empty())
            static_cast<void>(transfer::vn_abort(live_, "locate"));
        events.emplace_back(std::string{event} + " " + payload);
    }
    void show_main_window() override {}
    void load_in_main_window(std::string) override {}
    void set_theme(std::optional<platform::WindowTheme>) override {}
    core::Result<std::shared_ptr<platform::TrayIcon>> make_tray(platform::TraySpec) override {
        return std::unexpected(core::Error::failed("no tray"));
    }
    void save_dialog(platform::SaveDialogRequest, platform::SaveDialogAnswer) override {}
    core::Result<void> open_uri(std::string const&) override { return {}; }
    core::Result<void> reveal(std::string const&) override { return {}; }
    void exit(int) override {}
    void restart() override {}
    // Runs the job at once on the calling thread, so no main loop is needed.
    void post_to_main(std::function<void()> job) override { job(); }

    std::vector<std::string> events; // written by the one search thread, read after it ends

private:
    core::Live& live_;
};

TEST_F(LocateTest, AbortStopsARegisteredRunWhichThenUnregisters) {
    file("a/far.mov", 1);
    core::Live live;
    AbortingHost host{live};
    // Declared last and so destroyed first, while the host and live, to which its work holds
    // references, still exist.
    core::Runtime runtime{{}, [](std::function<void()> job) { job(); }};
    auto answer =
        asio::co_spawn(runtime.executor(),
                       vn_locate(live, runtime, host, {{"/gone", "far.mov", 1}}, {root()}), asio::use_future);
    // Blocks until the coroutine has ended. Only then is host.events read here, so the two threads
    // never touch it at the same time.
    auto const result = answer.get();
    ASSERT_TRUE(result);
    // An abort is not a failure: the one want gets an empty list of candidates.
    EXPECT_EQ(result->body, "[[]]");
    // The abort lands before the walk has entered a folder, so the closing report has the same
    // numbers as the first.
    EXPECT_EQ(host.events, (std::vector<std::string>{R"(vn-locate {"dirs":0,"found":0,"of":1})",
                                                     R"(vn-locate {"dirs":0,"found":0,"of":1})"}));
    // Zero means the run has taken its registration out again, also after an abort.
    EXPECT_EQ(core::busy_flags(live), 0);

    // Without an abort the same run finds the file.
    host.events = {"past the first event"};
    auto again =
        asio::co_spawn(runtime.executor(),
                       vn_locate(live, runtime, host, {{"/gone", "far.mov", 1}}, {root()}), asio::use_future);
    EXPECT_EQ(again.get()->body, "[[\"" + at("a/far.mov") + "\"]]");
    // The two folders are the root and a, and the file in a completes the only want.
    EXPECT_EQ(host.events.back(), R"(vn-locate {"dirs":2,"found":1,"of":1})");
}

} // namespace
} // namespace varnello::files
