/*
 * Checks how the program decides whether to become the default for MXF files on Linux, and how it
 * remembers the user's answer. The fixture puts a scripted xdg-mime ahead of the real one, and
 * each case writes what that script prints and its exit code. vn_mxf_default combines this holder
 * with the stored mxfAsked flag into a plan of take, ask or keep. vn_mxf_claim sets the flag and
 * may ask the host to open the settings, which the recording host notes. The last test covers the
 * mapping from desktop names to settings commands and needs no fixture.
 */
#include "system/camera_files.hpp"

#include "files/settings_store.hpp"
#include "platform/default_apps.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"
#include "system/signing.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace varnello::system {
namespace {

// Puts a fake xdg-mime first on PATH for the test's life; it prints the file "out" beside it and exits
// with the code in "code".
class CameraFilesTest : public ::testing::Test {
protected:
    // The old PATH stays behind the fake's folder because the script itself needs dirname and cat.
    void SetUp() override {
        char const* const path = std::getenv("PATH");
        // Copied into a string at once, since the setenv below may invalidate the pointer from
        // getenv. An unset PATH becomes empty, as a string can't be built from a null pointer.
        old_path_ = path != nullptr ? path : "";
        ::setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
        // The script finds its two files through its own path, so it works from whatever folder
        // the test was given.
        testing::write_whole(
            bin_.path() / "xdg-mime",
            "#!/bin/sh\ncat \"$(dirname \"$0\")/out\"\nexit \"$(cat \"$(dirname \"$0\")/code\")\"\n");
        // A plain file write sets no execute bit, and without one the script could not be run.
        std::filesystem::permissions(bin_.path() / "xdg-mime", std::filesystem::perms::owner_all);
    }
    // The environment belongs to the whole process, so later tests would otherwise search a folder
    // that is already removed.
    void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

    // Sets what the next run of the fake prints and returns. Both files are overwritten, so a loop
    // can call this for each case without touching the script.
    void holder_prints(std::string const& out, int code = 0) {
        testing::write_whole(bin_.path() / "out", out);
        testing::write_whole(bin_.path() / "code", std::to_string(code));
    }

    testing::TempDir bin_;
    testing::TempDir data_;
    testing::RecordingHost host_;
    std::string old_path_;
};

TEST_F(CameraFilesTest, PlansFromTheHolderAndTheAskedFlag) {
    struct Case {
        char const* name;
        char const* out;
        int code;
        bool asked;
        char const* holder; // JSON
        char const* plan;
        bool ours;
    };
    // A failing exit code discards the output: the first case prints x.desktop and still has a
    // null holder. The line end is stripped, LF or CRLF, but blanks stay in the holder. The plan
    // looks past them, so three spaces count as nobody and give take, and our name after a space
    // gives keep; the varnello flag does not, and is false there. Capitals make no difference to
    // either.
    Case const cases[] = {
        {"xdg-mime fails", "x.desktop\n", 1, false, "null", "take", false},
        {"prints nothing", "", 0, false, "null", "take", false},
        {"prints an empty line", "\n", 0, false, "null", "take", false},
        {"prints blanks", "   \n", 0, false, R"("   ")", "take", false},
        {"another program", "org.gnome.Totem.desktop\n", 0, false, R"("org.gnome.Totem.desktop")", "ask",
         false},
        {"another program, asked", "org.gnome.Totem.desktop\n", 0, true, R"("org.gnome.Totem.desktop")",
         "keep", false},
        {"ours in capitals", "APP.VARNELLO.DESKTOP.DESKTOP\n", 0, false, R"("APP.VARNELLO.DESKTOP.DESKTOP")",
         "keep", true},
        {"ours with CRLF", "app.varnello.desktop.desktop\r\n", 0, false, R"("app.varnello.desktop.desktop")",
         "keep", true},
        {"ours with a space", " app.varnello.desktop.desktop\n", 0, false,
         R"(" app.varnello.desktop.desktop")", "keep", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        holder_prints(c.out, c.code);
        // The flag stays in the data folder from one case to the next, so each case writes it,
        // even when it is false.
        ASSERT_TRUE(files::set_setting(data_.path(), host_, "mxfAsked", core::Json(c.asked)));
        auto const state = core::parse_json(vn_mxf_default(data_.path())->body).value();
        // The whole object is compared, so a field added to the answer or dropped from it fails
        // here too.
        EXPECT_EQ(state, core::Json::parse(std::string{R"({"asked":)"} + (c.asked ? "true" : "false") +
                                           R"(,"dev":false,"holder":)" + c.holder +
                                           R"(,"ours":"app.varnello.desktop.desktop","plan":")" + c.plan +
                                           R"(","platform":"linux","varnello":)" +
                                           (c.ours ? "true" : "false") + "}"));
    }

    // PATH is narrowed to the emptied folder as well, or a real xdg-mime further along it could
    // answer. A program that can't be found counts like one that names no holder.
    std::filesystem::remove(bin_.path() / "xdg-mime");
    ::setenv("PATH", bin_.path().c_str(), 1);
    EXPECT_EQ(core::parse_json(vn_mxf_default(data_.path())->body).value()["plan"], "take");
}

TEST_F(CameraFilesTest, ClaimRemembersTheAnswerAndOpensSettingsUnlessLater) {
    holder_prints("org.gnome.Totem.desktop\n");
    EXPECT_EQ(core::parse_json(vn_mxf_default(data_.path())->body).value()["plan"], "ask");

    // Putting it off stores the flag and opens nothing. The other program still holds the files,
    // so the flag alone turns the plan from ask to keep.
    EXPECT_EQ(vn_mxf_claim(data_.path(), host_, "later")->body, R"("later")");
    EXPECT_TRUE(host_.actions().empty());
    EXPECT_EQ(files::read_settings(data_.path())["mxfAsked"], true);
    EXPECT_EQ(core::parse_json(vn_mxf_default(data_.path())->body).value()["plan"], "keep");

    // Only the exact word later puts it off: a capital letter or no answer at all opens the
    // settings, hence two recorded actions.
    for (std::optional<std::string> const& answer :
         {std::optional<std::string>{"Later"}, std::optional<std::string>{}})
        EXPECT_EQ(vn_mxf_claim(data_.path(), host_, answer)->body, R"("settings")");
    EXPECT_EQ(host_.actions(),
              (std::vector<std::string>{"open_default_apps_settings", "open_default_apps_settings"}));
}

TEST_F(CameraFilesTest, ClaimAnswersEvenWhenTheStoreCannotBeWritten) {
    // An empty path stands for a data folder where the flag can't be saved; the caller still gets
    // its answer.
    EXPECT_EQ(vn_mxf_claim({}, host_, "later")->body, R"("later")");
}

TEST(CameraFilesCommandTest, DefaultForCameraFilesAlwaysRefusesWithInstructions) {
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(vn_default_for_camera_files().error().text(),
                  "On Linux: right-click an MXF file, Open With, pick Varnello and make it the default.");
}

TEST(DefaultAppsTest, KnowsTheSettingsOfCommonDesktops) {
    using Command = std::optional<std::vector<std::string>>;
    // The name may be a colon-separated list, as in ubuntu:GNOME, where one known entry is enough.
    // An unknown or empty name gives no command.
    std::pair<char const*, Command> const cases[] = {
        {"GNOME", std::vector<std::string>{"gnome-control-center", "default-apps"}},
        {"ubuntu:GNOME", std::vector<std::string>{"gnome-control-center", "default-apps"}},
        {"KDE", std::vector<std::string>{"systemsettings", "kcm_componentchooser"}},
        {"XFCE", std::vector<std::string>{"xfce4-mime-settings"}},
        {"sway", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& [desktop, command] : cases)
        EXPECT_EQ(platform::default_apps_settings_command(desktop), command) << desktop;
}

} // namespace
} // namespace varnello::system
