/*
 * Checks how the arguments of a program start turn into files to open. launch_files filters a list
 * of arguments against a folder, and the later tests see the same filtering through the queue,
 * which queue_launch_files fills at first start and on_second_start fills afterwards.
 * on_second_start also drives the host, whose recorded actions and events show what the window and
 * the page were told. Reading the queue empties it, so each take() in a test sees only what was
 * queued since the one before.
 */
#include "shell/opened_files.hpp"

#include "core/build_config.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace varnello::shell {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A folder with two files, a subfolder, and links to a file, to the subfolder and to nothing.
class OpenedFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream{path("a.mxf")} << "a";
        std::ofstream{path("b c.mov")} << "b";
        fs::create_directory(path("folder"));
        fs::create_symlink(path("a.mxf"), path("link.mxf"));
        fs::create_symlink(path("folder"), path("link-folder"));
        // Creating a link doesn't require its target, so this one points at a name that is never
        // made.
        fs::create_symlink(path("gone"), path("dangling"));
    }

    // The name is joined without being normalised: "./b c.mov" stays in the result as "/./b
    // c.mov", which the test of relative names relies on.
    std::string path(std::string_view name) const { return (dir_.path() / name).string(); }
    std::string take() { return vn_take_opened(queue_)->body; }

    testing::TempDir dir_;
    OpenedFiles queue_;
    testing::RecordingHost host_;
};

TEST_F(OpenedFilesTest, FilterKeepsExistingRegularFilesInOrder) {
    Strings const args{path("a.mxf"), // the program path is never a launch file
                       "-v",
                       "--flag=" + path("a.mxf"),
                       path("b c.mov"),
                       "",
                       path("folder"),
                       path("missing"),
                       path("link.mxf"),
                       path("link-folder"),
                       path("dangling"),
                       path("a.mxf")};
    // Of eleven arguments three remain. The first is skipped although it names a real file, and a
    // link to a file passes under its own name, not its target's.
    EXPECT_EQ(launch_files(args, "/"), (Strings{path("b c.mov"), path("link.mxf"), path("a.mxf")}));
    EXPECT_EQ(launch_files(Strings{}, "/"), Strings{});
}

// File managers hand files over as links to a program whose entry takes links.
TEST_F(OpenedFilesTest, FileLinksNameLocalFiles) {
    std::string const dir = dir_.path().string();
    Strings const args{"varnello",
                       "file://" + dir + "/b%20c.mov",
                       "file://localhost" + dir + "/a.mxf",
                       "file://elsewhere" + dir + "/a.mxf",
                       "file://" + dir + "/a.mxf%00.txt",
                       "file://" + dir + "/folder",
                       "file://" + dir + "/missing.mxf"};
    // "%20" is decoded to a space, and "localhost" counts as this machine while another host does
    // not. The name with "%00" must be dropped whole: a decoded zero byte would end the path at
    // "a.mxf" for the system.
    EXPECT_EQ(launch_files(args, "/"), (Strings{path("b c.mov"), path("a.mxf")}));
}

// A relative name means the folder of the start that gave it, never this process's own.
TEST_F(OpenedFilesTest, RelativeNamesAreTakenInTheStartsFolder) {
    Strings const args{"varnello", "a.mxf", "./b c.mov", "folder", "missing"};
    EXPECT_EQ(launch_files(args, dir_.path().string()), (Strings{path("a.mxf"), path("./b c.mov")}));
    // Without an absolute folder there is nothing to resolve against, so even names that would
    // exist elsewhere are dropped.
    EXPECT_EQ(launch_files(args, ""), Strings{});
    EXPECT_EQ(launch_files(args, "relative/folder"), Strings{});

    on_second_start(queue_, host_, Strings{"varnello", "b c.mov"}, dir_.path().string());
    EXPECT_EQ(take(), core::to_text(core::Json(Strings{path("b c.mov")})));

    // At first start, the process's own folder.
    auto const was = fs::current_path();
    fs::current_path(dir_.path());
    queue_launch_files(queue_, Strings{"varnello", "a.mxf"});
    // The current folder belongs to the whole process, so it is put back before anything is
    // compared. Taking only afterwards also shows that the folder was read while queueing.
    fs::current_path(was);
    EXPECT_EQ(take(), core::to_text(core::Json(Strings{path("a.mxf")})));
}

TEST_F(OpenedFilesTest, LaunchFilesAreTakenOnce) {
    queue_launch_files(queue_, Strings{"varnello", "-x", path("a.mxf"), path("folder")});
    EXPECT_EQ(take(), core::to_text(core::Json(Strings{path("a.mxf")})));
    // An emptied queue still answers with a JSON array, not with empty text.
    EXPECT_EQ(take(), "[]");
}

TEST_F(OpenedFilesTest, SecondStartWithFilesQueuesThemAndTellsThePage) {
    queue_launch_files(queue_, Strings{"varnello", path("a.mxf")});
    on_second_start(queue_, host_,
                    Strings{"/usr/bin/varnello", path("b c.mov"), path("missing"), path("a.mxf")}, "/");

    Strings const expected_actions{"show_main_window"};
    EXPECT_EQ(host_.actions(), expected_actions);
    // The event carries only this start's files, not the "a.mxf" already waiting in the queue.
    auto const sent = core::to_text(core::Json(Strings{path("b c.mov"), path("a.mxf")}));
    ASSERT_EQ(host_.events().size(), 1u);
    EXPECT_EQ(host_.events()[0], std::pair(std::string{"vn-open-files"}, sent));
    // What the event announced stays queued behind what was there before.
    EXPECT_EQ(take(), core::to_text(core::Json(Strings{path("a.mxf"), path("b c.mov"), path("a.mxf")})));
}

TEST_F(OpenedFilesTest, SecondStartWithoutFilesOnlyBringsTheWindowForward) {
    on_second_start(queue_, host_, Strings{"varnello"}, "/");
    // A folder, a missing file and a flag leave no files, so this start behaves like the bare one
    // above.
    on_second_start(queue_, host_, Strings{"varnello", path("folder"), path("missing"), "-q"}, "/");
    EXPECT_EQ(host_.actions(), (Strings{"show_main_window", "show_main_window"}));
    EXPECT_TRUE(host_.events().empty());
    EXPECT_EQ(take(), "[]");
}

TEST_F(OpenedFilesTest, SecondStartWithALoneLinkOpensItsPage) {
    on_second_start(queue_, host_, Strings{"varnello", "varnello://t/abc"}, "/");
    // The "t" after the scheme, where a URL has its host, becomes the first path segment on the
    // site. The page is loaded before the window is brought forward.
    Strings const expected{"load " + std::string{core::SiteOrigin} + "/t/abc", "show_main_window"};
    EXPECT_EQ(host_.actions(), expected);
    EXPECT_TRUE(host_.events().empty());

    // Beside a file the link is just an argument that names no file.
    testing::RecordingHost other;
    // A fresh host starts with no recorded actions, so the missing "load" below can't be confused
    // with the one above.
    on_second_start(queue_, other, Strings{"varnello", "varnello://t/abc", path("a.mxf")}, "/");
    EXPECT_EQ(other.actions(), Strings{"show_main_window"});
    EXPECT_EQ(take(), core::to_text(core::Json(Strings{path("a.mxf")})));
}

} // namespace
} // namespace varnello::shell
