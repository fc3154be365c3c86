/*
 * Runs whole save requests against a host that stands in for the desktop. A request is checked
 * first, then the host is asked for a path, and only then are text, decoded bytes or a copy of a
 * project's clip written there. The fixture prepares a home with a download folder, settings that
 * name it, and a project whose clips are mostly unusable on purpose. The host records each dialog,
 * which shows how far a request got. Reading that record also empties it, so a test discards old
 * entries before it counts new ones.
 */
#include "files/save_output.hpp"

#include "core/runtime.hpp"
#include "files/project_store.hpp"
#include "platform/host.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

namespace varnello::files {
namespace {

namespace fs = std::filesystem;

// Answers every Save dialog the way the test chose, and remembers what each dialog was asked.
class DialogHost final : public platform::Host {
public:
    // Drop leaves the dialog without any answer, which is different from Cancel, where the answer
    // arrives but holds no path.
    enum class Reply { Choose, Cancel, Drop };

    void emit(std::string_view, std::string) override {}
    void show_main_window() override {}
    void load_in_main_window(std::string) override {}
    void set_theme(std::optional<platform::WindowTheme>) override {}
    core::Result<std::shared_ptr<platform::TrayIcon>> make_tray(platform::TraySpec) override {
        return std::unexpected(core::Error::failed("no tray"));
    }
    void save_dialog(platform::SaveDialogRequest request, platform::SaveDialogAnswer answer) override {
        std::lock_guard lock{mutex_};
        // Recorded before the reply is chosen, so cancelled and dropped dialogs count as asked
        // too.
        asked_.push_back(request.folder + " | " + request.suggested_name);
        // The answer is called with the mutex held, so whatever it runs directly must not call
        // asked() or reply_with(): std::mutex isn't recursive. With Drop neither branch runs, and
        // the answer is destroyed uncalled when the method returns.
        if (reply_ == Reply::Choose)
            answer(chosen_);
        else if (reply_ == Reply::Cancel)
            answer(std::nullopt);
    }
    core::Result<void> open_uri(std::string const&) override { return {}; }
    core::Result<void> reveal(std::string const&) override { return {}; }
    void exit(int) override {}
    void restart() override {}
    // Runs the job at once on the calling thread, so the tests need no main loop.
    void post_to_main(std::function<void()> job) override { job(); }

    void reply_with(Reply reply, std::string chosen = {}) {
        std::lock_guard lock{mutex_};
        reply_ = reply;
        chosen_ = std::move(chosen);
    }
    // Takes the record and leaves it empty, so the next call sees only the dialogs shown since
    // this one.
    std::vector<std::string> asked() {
        std::lock_guard lock{mutex_};
        return std::exchange(asked_, {});
    }

private:
    // Guards the reply and the record, because saves run on the runtime's executor while the test
    // thread sets one and reads the other.
    std::mutex mutex_;
    Reply reply_ = Reply::Cancel;
    std::string chosen_;
    std::vector<std::string> asked_;
};

class SaveOutputTest : public ::testing::Test {
protected:
    SaveOutputTest() {
        // Both folders must exist before the streams below open files; an ofstream doesn't create
        // folders.
        fs::create_directories(downloads());
        fs::create_directories(app_data());
        // This setting is where the dialog's starting folder comes from, which the test of the
        // suggested name checks.
        std::ofstream{app_data() / "state.json"} << core::Json{{"downloadDir", downloads().string()}}.dump();
        std::ofstream{clip(), std::ios::binary} << "CLIPDATA";
        // Clip 0 exists, clip 1 names a missing file, clip 2 has a number for its path and clip 3
        // isn't an object, so 4 is the first index past the end. The paths are pasted into the
        // JSON unescaped and so must not contain quotes or backslashes.
        auto const project =
            core::Json::parse(R"({"clips":[{"path":")" + clip() + R"("},{"path":")" +
                              (dir_.path() / "card/gone.mxf").string() + R"("},{"path":3},7]})");
        // A fatal assertion can't be used in a constructor because it returns a value-less return
        // from the function, so this one is non-fatal.
        EXPECT_TRUE(vn_project_set(app_data(), "p1", project));
    }
    fs::path app_data() const { return dir_.path() / "app"; }
    fs::path downloads() const { return dir_.path() / "dl"; }
    std::string clip() const { return (dir_.path() / "A001.MXF").string(); }
    std::string out(std::string_view name) const { return (downloads() / name).string(); }
    static std::string read(fs::path const& path) {
        std::ifstream in{path, std::ios::binary};
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The answer text, or "error: " and the failure text.
    std::string save(SaveRequest request) {
        // Starts the coroutine on the runtime and blocks until its future is ready. The fixture
        // members it uses by reference therefore outlive it, and the file system can be checked as
        // soon as this returns.
        auto result =
            asio::co_spawn(runtime_.executor(), vn_save(runtime_, host_, app_data(), std::move(request)),
                           asio::use_future)
                .get();
        return result ? result->body : "error: " + result.error().text();
    }
    std::string save_to(std::string const& chosen, SaveRequest request) {
        host_.reply_with(DialogHost::Reply::Choose, chosen);
        return save(std::move(request));
    }
    // Builds the answer expected for a successful save: the bytes written, the chosen path and the
    // last part of that path.
    static std::string saved(std::uint64_t bytes, std::string const& path, std::string const& name) {
        return core::to_text(core::Json{{"bytes", bytes}, {"name", name}, {"ok", true}, {"path", path}});
    }

    // The order of these members matters. home_ reads dir_ while it is being built, so dir_ comes
    // first; runtime_ comes last, so it is destroyed before the host that its saves use.
    testing::TempDir dir_;
    // The download folder is taken only below the home.
    testing::ScopedEnv home_{"HOME", dir_.path().string()};
    DialogHost host_;
    core::Runtime runtime_{{}, [](std::function<void()> job) { job(); }};
};

TEST_F(SaveOutputTest, AnEmptyNameIsTheProbeWhateverElseIsGiven) {
    // The data, the project and the clip would each fail a real save, so this answer shows that
    // the empty name is looked at before any of them.
    EXPECT_EQ(save({.name = "", .data_b64 = "-", .project = "no such", .clip = 9}),
              R"({"cut":false,"save":true})");
    EXPECT_TRUE(host_.asked().empty());
}

TEST_F(SaveOutputTest, TextIsSavedUnderTheChosenPathWithASafeSuggestedName) {
    // The slash, the colon and the backslash each become an underscore, giving "A_B_C_.txt". That
    // is only the dialog's suggestion: the name in the answer comes from the path that was chosen.
    EXPECT_EQ(save_to(out("x.txt"), {.name = "A/B:C\\.txt", .text = "hello"}),
              saved(5, out("x.txt"), "x.txt"));
    EXPECT_EQ(read(out("x.txt")), "hello");
    EXPECT_EQ(host_.asked(), std::vector<std::string>{downloads().string() + " | A_B_C_.txt"});
}

TEST_F(SaveOutputTest, Base64IsReadLenientlyAndWinsOverText) {
    struct Case {
        std::string_view data;
        std::string_view saved; // or the failure
    };
    // Line breaks and spaces are skipped and missing padding is accepted, so the second case
    // yields the same 5 bytes as the first. Padding and spaces alone give an empty file, not a
    // failure. A "-" isn't in the standard alphabet, and in "Zm9vY" the last group has a single
    // character, 6 bits, too few for a byte.
    Case const cases[] = {
        {"Zm9vYmE=", "fooba"},
        {"Zm9v\nYm E", "fooba"},
        {" = \n", ""},
        {"Zm9v-mE=", "error: That file couldn't be read to save it."},
        {"Zm9vY", "error: That file couldn't be read to save it."},
    };
    for (auto const& [data, expected] : cases) {
        SCOPED_TRACE(data);
        // Clears what the previous pass left, both the file and the record of dialogs; otherwise a
        // failing case would be judged by leftovers.
        fs::remove(out("b.bin"));
        host_.asked();
        auto const answer =
            save_to(out("b.bin"), {.name = "b.bin", .text = "ignored", .data_b64 = std::string{data}});
        if (expected.starts_with("error: ")) {
            EXPECT_EQ(answer, expected);
            EXPECT_TRUE(host_.asked().empty()) << "no dialog for a request that can't succeed";
            EXPECT_FALSE(fs::exists(out("b.bin")));
        } else {
            EXPECT_EQ(answer, saved(expected.size(), out("b.bin"), "b.bin"));
            EXPECT_EQ(read(out("b.bin")), expected);
        }
    }
}

TEST_F(SaveOutputTest, ChecksBeforeTheDialog) {
    struct Case {
        SaveRequest request;
        std::string_view failure;
    };
    std::string const moved =
        "That clip isn't where it was when the project was saved \u2014 put the card back and try again.";
    // A clip takes both a project and an index, so either one without text is nothing to save.
    // Where a clip is named, having text as well doesn't rescue it. An unknown project and clips
    // 2, 3 and 4 share one failure, while clip 1 has a sound entry whose file is gone. One end of
    // a part without the other is refused.
    Case const cases[] = {
        {{.name = "x", .project = "p1"}, "Nothing to save."},
        {{.name = "x", .clip = 0}, "Nothing to save."},
        {{.name = "x", .text = "t", .project = "p1", .clip = 4}, "That clip isn't in this project."},
        {{.name = "x", .text = "t", .project = "p1", .clip = 2}, "That clip isn't in this project."},
        {{.name = "x", .text = "t", .project = "p1", .clip = 3}, "That clip isn't in this project."},
        {{.name = "x", .text = "t", .project = "no_such", .clip = 0}, "That clip isn't in this project."},
        {{.name = "x", .text = "t", .project = "p1", .clip = 1}, moved},
        {{.name = "x", .project = "p1", .clip = 0, .has_in = true},
         "A part needs an in point and an out point."},
        {{.name = "x", .project = "p1", .clip = 0, .has_out = true},
         "A part needs an in point and an out point."},
    };
    // The host would accept this path, so a request that slipped past its check would show both as
    // a dialog and as a file.
    host_.reply_with(DialogHost::Reply::Choose, out("never"));
    for (auto const& [request, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_EQ(save(request), "error: " + std::string{failure});
    }
    EXPECT_TRUE(host_.asked().empty());
    EXPECT_FALSE(fs::exists(out("never")));
}

TEST_F(SaveOutputTest, AClipIsCopiedButNeverOntoItself) {
    SaveRequest const copy{.name = "A001.MXF", .project = "p1", .clip = 0};
    EXPECT_EQ(save_to(out("copy.mxf"), copy), saved(8, out("copy.mxf"), "copy.mxf"));
    EXPECT_EQ(read(out("copy.mxf")), "CLIPDATA");

    std::string const original =
        "error: That is the original clip \u2014 choose another name. The original is never changed.";
    // The original is then reached in three ways: by its own path, through this link and through
    // "..". Comparing path texts would catch only the first, so the check has to see which file a
    // path leads to.
    fs::create_symlink(clip(), out("link.mxf"));
    EXPECT_EQ(save_to(clip(), copy), original);
    EXPECT_EQ(save_to(out("link.mxf"), copy), original);
    // Text is given along with the clip here, and the original is still protected.
    EXPECT_EQ(save_to(out("../A001.MXF"), {.name = "t", .text = "overwrite?", .project = "p1", .clip = 0}),
              original);
    EXPECT_EQ(read(clip()), "CLIPDATA");

    // A part of a clip needs the media engine; the dialog comes first, nothing is written.
    host_.asked();
    // With both points set the request passes the check that refuses a single one.
    EXPECT_EQ(
        save_to(out("cut.mxf"), {.name = "c", .project = "p1", .clip = 0, .has_in = true, .has_out = true}),
        "error: engine_off");
    EXPECT_EQ(host_.asked().size(), 1u);
    EXPECT_FALSE(fs::exists(out("cut.mxf")));
}

TEST_F(SaveOutputTest, CancelledAndVanishedDialogs) {
    // Cancelling is a normal answer, not a failure. A dialog that goes away without answering is a
    // failure, so the waiting save ends instead of hanging.
    host_.reply_with(DialogHost::Reply::Cancel);
    EXPECT_EQ(save({.name = "x", .text = "t"}), R"({"cancelled":true})");
    host_.reply_with(DialogHost::Reply::Drop);
    EXPECT_EQ(save({.name = "x", .text = "t"}), "error: channel closed");
}

TEST_F(SaveOutputTest, OverwritingReplacesTheFileWholeAndKeepsItsPermissions) {
    std::ofstream{out("old.txt")} << "a much longer old content";
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so losing the
    // old permissions would show.
    fs::permissions(out("old.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(save_to(out("old.txt"), {.name = "n", .text = "new"}), saved(3, out("old.txt"), "old.txt"));
    EXPECT_EQ(read(out("old.txt")), "new");
    // The mask is 0777, which keeps the set-id and sticky bits out of the comparison.
    EXPECT_EQ(fs::status(out("old.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing of the temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator{downloads()}, fs::directory_iterator{}), 1);

    // Made only after the count above, which would otherwise find a second entry.
    fs::create_directories(out("folder"));
    EXPECT_EQ(save_to(out("folder"), {.name = "n", .text = "x"}),
              "error: couldn't save it there: Is a directory (os error 21)");
    // A missing parent folder isn't created for a chosen path. The two attempts differ only in
    // wording, as copying a clip has its own failure text.
    EXPECT_EQ(save_to(out("missing/x.txt"), {.name = "n", .text = "x"}),
              "error: couldn't save it there: No such file or directory (os error 2)");
    EXPECT_EQ(save_to(out("missing/x.txt"), {.name = "n", .project = "p1", .clip = 0}),
              "error: couldn't save the copy there: No such file or directory (os error 2)");
}

} // namespace
} // namespace varnello::files
