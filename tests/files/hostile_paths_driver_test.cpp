// Paths a page or another local process can hand the driver to hurt the user: FIFOs, devices, names
// for the clip it must not overwrite, trees too deep to open by path, and two writers of the store.
#include "support/driver_session.hpp"
#include "support/temp_dir.hpp"

#include "core/json.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace varnello {
namespace {

namespace fs = std::filesystem;

using testing::DriverSession;

// Reads in binary, so the bytes compare exactly. A file that cannot be opened gives an empty
// string, which then shows up as wrong content.
std::string slurp(fs::path const& path) {
    std::ifstream in{path, std::ios::binary};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

core::Json call(int id, std::string_view cmd, core::Json args) {
    return core::Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

class HostilePathsTest : public ::testing::Test {
protected:
    fs::path data() const { return dir_.path() / "data"; }
    fs::path app_data() const { return data() / "app.varnello.desktop"; }
    // An empty name gives the folder with a separator at its end, which the test with the deep
    // tree uses as a prefix.
    std::string at(std::string_view name) const { return (dir_.path() / name).string(); }

    testing::TempDir dir_;
};

TEST_F(HostilePathsTest, PathsThatAreNotRegularFilesAreRefusedAtOnceAndDiskWorkGoesOn) {
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    fs::create_symlink(at("pipe"), at("link-to-pipe"));
    fs::create_directory(at("folder"));
    std::ofstream{at("clip.mxf")} << "12345";

    DriverSession driver{{}, data()};
    // Each of these would trap or mislead a plain read: opening a pipe for reading waits until
    // somebody writes, /dev/zero never ends, and a folder opens but has no bytes to give. The link
    // checks that the target's kind decides, not the link's.
    std::vector<std::string> const paths{at("pipe"), at("link-to-pipe"), at("folder"), "/dev/zero"};
    // More calls on the pipe than there are disk threads, then work that needs one of them.
    int id = 0;
    for (auto const& path : paths) {
        driver.send(call(++id, "vn_read", {{"path", path}, {"offset", 0}, {"len", 10}}).dump());
        // With either value of premd5 the answer must be the same refusal that vn_read gives,
        // about the file and not about the URL.
        for (bool premd5 : {false, true})
            driver.send(call(++id, "vn_put",
                             {{"key", "k"},
                              {"path", path},
                              {"offset", 0},
                              {"len", 10},
                              {"url", "http://127.0.0.1:9/never"},
                              {"headers", core::Json::object()},
                              {"premd5", premd5}})
                            .dump());
    }
    for (int extra = 0; extra < 3; ++extra)
        driver.send(call(++id, "vn_read", {{"path", at("pipe")}, {"offset", 0}, {"len", 10}}).dump());
    // Ids 100 and 101 stay clear of the counted ones, so the loop below can tell these two answers
    // from the refusals.
    driver.send(call(100, "vn_stat", {{"paths", {at("clip.mxf")}}}).dump());
    driver.send(call(101, "vn_read", {{"path", at("clip.mxf")}, {"offset", 1}, {"len", 3}}).dump());

    // A set, because answers may come in any order and the calls on one path all give the same
    // text.
    std::set<std::string> refusals;
    // Four paths with three calls each and three extra reads make 15, and the two calls on the
    // ordinary clip bring it to 17. If the pipe calls held on to the disk threads, these last two
    // would not be answered.
    for (int answered = 0; answered < id + 2; ++answered) {
        auto const answer = driver.next_answer();
        ASSERT_TRUE(answer.is_object()) << "no answer after " << answered;
        if (answer["id"] == 100) {
            EXPECT_EQ(answer["ok"][0]["size"], 5) << answer;
        } else if (answer["id"] == 101) {
            // Offset 1 and length 3 of the content 12345 select 234, which the answer carries in
            // encoded form.
            EXPECT_EQ(answer["bytes"], "MjM0") << answer;
        } else {
            ASSERT_TRUE(answer.contains("err")) << answer;
            refusals.insert(answer["err"].get<std::string>());
        }
    }
    std::set<std::string> expected;
    for (auto const& path : paths)
        expected.insert("couldn't open " + path + ": " +
                        (path == at("folder") ? "Is a directory (os error 21)" : "not a regular file"));
    EXPECT_EQ(refusals, expected);

    // Saving onto a pipe nobody reads fails at once instead of waiting for a reader.
    driver.send(call(102, "vn_save", {{"name", "x.txt"}, {"text", "hello"}}).dump());
    // Opening a pipe for writing without waiting fails with error 6 when it has no reader. An
    // ordinary open would hang here, and the save with it.
    driver.send(
        core::Json{{"dialog", driver.next_host("save_dialog")["dialog"]}, {"path", at("pipe")}}.dump());
    EXPECT_EQ(driver.next_answer()["err"], "couldn't save it there: No such device or address (os error 6)");

    driver.end_input();
    EXPECT_EQ(driver.wait(), 0);
}

TEST_F(HostilePathsTest, AStoreFileThatIsAPipeReadsAsEmptyAndIsNotWrittenOver) {
    fs::create_directories(app_data());
    // The pipe has to be in place before the driver starts, where the store expects its file.
    ASSERT_EQ(::mkfifo((app_data() / "state.json").c_str(), 0600), 0);
    DriverSession driver{{}, data()};
    driver.send(call(1, "vn_store_get", {{"key", "theme"}}).dump());
    EXPECT_EQ(driver.next_answer(), core::Json::parse(R"({"id":1,"ok":null})"));
    driver.send(call(2, "vn_store_set", {{"key", "theme"}, {"value", "dark"}}).dump());
    // Reading passes the pipe off as an empty store, but setting must not: writing a new file and
    // renaming it over the old name would work and replace the pipe. The check after this one
    // shows that it is still there.
    EXPECT_EQ(driver.next_answer(), core::Json::parse(R"({"id":2,"err":"not a regular file"})"));
    EXPECT_TRUE(fs::is_fifo(app_data() / "state.json"));
    driver.end_input();
    EXPECT_EQ(driver.wait(), 0);
}

// Saving a copy of a clip, the dialog answered with `target`: the answer.
core::Json save_clip_to(DriverSession& driver, int id, std::string const& target, core::Json extra = {}) {
    // project and n stand for the first clip of p1, so start() must have stored that project with
    // the driver beforehand. With a text in extra, that text is saved and not the clip, while the
    // arguments still name the clip.
    core::Json args{{"name", "copy.mxf"}, {"project", "p1"}, {"n", 0}};
    // The default for extra is null, which is not an object and leaves the arguments as they are.
    if (extra.is_object())
        args.update(extra);
    driver.send(call(id, "vn_save", args).dump());
    // The dialog number is known only once the driver has asked, so the save has to be sent first.
    driver.send(core::Json{{"dialog", driver.next_host("save_dialog")["dialog"]}, {"path", target}}.dump());
    return driver.next_answer();
}

constexpr std::string_view OriginalClip =
    "That is the original clip \u2014 choose another name. The original is never changed.";

// Adds a clip of eight bytes and start(), which stores it as the only clip of project p1. A test
// calls start() once on its driver before any save, and it uses id 1, so saves take other ids.
class SaveOverClipTest : public HostilePathsTest {
protected:
    SaveOverClipTest() {
        fs::create_directories(dir_.path() / "card");
        std::ofstream{clip(), std::ios::binary} << "CLIPDATA";
    }
    std::string clip() const { return at("card/A001.MXF"); }
    void start(DriverSession& driver) {
        // The innermost braces are the object with the path, and the pair around them makes clips
        // an array, so that index 0 finds it.
        driver.send(
            call(1, "vn_project_set", {{"id", "p1"}, {"value", {{"clips", {{{"path", clip()}}}}}}}).dump());
        ASSERT_EQ(driver.next_answer()["ok"], nullptr);
    }
};

TEST_F(SaveOverClipTest, EveryNameForTheClipIsRefusedAndTheClipStaysWhole) {
    // With the clip's own path there are four names for one file: a symbolic link, a hard link and
    // a detour through the parent folder. Comparing path texts would catch only the first, and
    // even resolving links would miss the hard link, which shares nothing but the file itself.
    fs::create_symlink(clip(), at("link.mxf"));
    fs::create_hard_link(clip(), at("hard.mxf"));
    DriverSession driver{{}, data()};
    start(driver);
    int id = 10;
    for (auto const& target : {clip(), at("link.mxf"), at("hard.mxf"), at("card/../card/A001.MXF")})
        for (core::Json const& extra : {core::Json{}, core::Json{{"text", "new"}}}) {
            SCOPED_TRACE(target + " " + extra.dump());
            EXPECT_EQ(save_clip_to(driver, ++id, target, extra)["err"], OriginalClip);
            // Looked at after each try, because a refusal that came after the target was opened
            // for writing could leave the clip empty.
            EXPECT_EQ(slurp(clip()), "CLIPDATA");
        }
    // A name of its own gets the copy.
    EXPECT_EQ(save_clip_to(driver, 99, at("copy.mxf"))["ok"]["bytes"], 8);
    EXPECT_EQ(slurp(at("copy.mxf")), "CLIPDATA");
    driver.end_input();
    EXPECT_EQ(driver.wait(), 0);
}

// A folder where no temporary file can be made, holding `name_for_clip` (the clip under another
// name) and `other` (an ordinary writable file). Root ignores permissions, so there it is a read-only
// mount with the two files bound into it, in a mount namespace of this test's own.
class LockedFolder {
public:
    // A mount step that fails leaves ready_ false and returns. The object is complete by then, so
    // the destructor still runs and takes down whatever was mounted. It must be made before the
    // driver starts, as a child process gets the mount namespace its parent has at that moment.
    explicit LockedFolder(fs::path folder, std::string const& clip, std::string const& other_source)
        : folder_{std::move(folder)} {
        fs::create_directory(folder_);
        if (::geteuid() != 0) {
            // The link and the copy need a writable folder, so the permissions change last. Read
            // and execute remain for the owner: files inside can still be opened by name, but no
            // new name can be added.
            fs::create_hard_link(clip, name_for_clip());
            fs::copy_file(other_source, other());
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
            ready_ = true;
            return;
        }
        // A private namespace alone is not enough: where / is shared, new mounts would spread back
        // to the rest of the system. So the whole tree is made private before the tmpfs goes on.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") != 0)
            return;
        mounted_.push_back(folder_);
        // A file can only be bound onto one that exists, so empty ones are made while the tmpfs
        // still takes new names.
        std::ofstream{name_for_clip()};
        std::ofstream{other()};
        // Read-only applies to the tmpfs, not to files bound into it from elsewhere. The two stay
        // writable, while a temporary file beside them is impossible.
        if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0 ||
            !bind(clip, name_for_clip()) || !bind(other_source, other()))
            return;
        ready_ = true;
    }
    ~LockedFolder() {
        // Last mounted goes first, since the two files are mounted inside the tmpfs. MNT_DETACH
        // takes a mount away even when something still uses it.
        for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
        std::error_code ignored;
        // Gives write permission back, without which a user other than root could not empty the
        // folder. The error code keeps the destructor from throwing.
        fs::permissions(folder_, fs::perms::owner_all, ignored);
    }
    bool ready() const { return ready_; }
    std::string name_for_clip() const { return (folder_ / "A001-link.MXF").string(); }
    std::string other() const { return (folder_ / "other.txt").string(); }

private:
    bool bind(std::string const& from, std::string const& onto) {
        if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        // Noted only after the mount has worked, so the destructor never unmounts a target that
        // was not mounted.
        mounted_.push_back(onto);
        return true;
    }

    fs::path folder_;
    std::vector<fs::path> mounted_;
    bool ready_ = false;
};

TEST_F(SaveOverClipTest, WithNoTemporaryFilePossibleTheClipIsStillNeverEmptied) {
    std::ofstream{at("other-source.txt")} << "old content";
    LockedFolder locked{dir_.path() / "locked", clip(), at("other-source.txt")};
    // Even root may be denied a namespace or a mount, for example in a container. That says
    // nothing about saving, so the test is skipped and does not fail.
    if (!locked.ready())
        GTEST_SKIP() << "no folder without room for a temporary file could be made here";
    DriverSession driver{{}, data()};
    start(driver);
    // With no temporary file to rename, the target can only be written in place, which starts by
    // emptying it. Here the target is the clip under another name, so the refusal has to come
    // before that step.
    EXPECT_EQ(save_clip_to(driver, 2, locked.name_for_clip())["err"], OriginalClip);
    EXPECT_EQ(save_clip_to(driver, 3, locked.name_for_clip(), {{"text", "new"}})["err"], OriginalClip);
    EXPECT_EQ(slurp(clip()), "CLIPDATA");
    // Another file there is still written in place.
    EXPECT_EQ(save_clip_to(driver, 4, locked.other(), {{"text", "new"}})["ok"]["bytes"], 3);
    EXPECT_EQ(slurp(locked.other()), "new");
    // Copying the clip onto a different file is allowed: its eight bytes replace the three of the
    // save before.
    EXPECT_EQ(save_clip_to(driver, 5, locked.other())["ok"]["bytes"], 8);
    EXPECT_EQ(slurp(locked.other()), "CLIPDATA");
    EXPECT_EQ(slurp(clip()), "CLIPDATA");
    driver.end_input();
    EXPECT_EQ(driver.wait(), 0);
}

// Removes `name` in `dir_fd` with everything below it, by handles: its paths may be too long to use.
void remove_at(int dir_fd, char const* name) {
    // O_DIRECTORY refuses a file and O_NOFOLLOW a symbolic link. Both then fall through to the
    // plain unlinkat at the end, which removes the name and leaves a link's target alone.
    int const fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        // The stream takes over fd, and closedir closes it, so fd must not be closed a second
        // time.
        std::unique_ptr<DIR, int (*)(DIR*)> dir{::fdopendir(fd), &::closedir};
        std::vector<std::string> names;
        // Names are collected before any is removed, because changing a folder while reading it
        // can make readdir leave entries out.
        while (dirent const* entry = ::readdir(dir.get()))
            if (std::string_view{entry->d_name} != "." && std::string_view{entry->d_name} != "..")
                names.emplace_back(entry->d_name);
        // The children go first, as AT_REMOVEDIR takes empty folders only. One handle stays open
        // for each level on the way down, which is about thirty for the tree below.
        for (auto const& child : names)
            remove_at(::dirfd(dir.get()), child.c_str());
        ::unlinkat(dir_fd, name, AT_REMOVEDIR);
        return;
    }
    ::unlinkat(dir_fd, name, 0);
}

TEST_F(HostilePathsTest, StatListsEveryFileOfATreeWhosePathsAreTooLongToOpen) {
    // 30 folders of 200-byte names: paths reach past 6,000 bytes, far beyond what a path can open.
    std::string const folder_name(200, 'd');
    std::set<std::string> expected;
    // From here on everything is made relative to a handle, with names of at most 200 bytes,
    // because the system turns down a single path longer than 4,096 bytes.
    int fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(::mkdirat(fd, "deep", 0755), 0);
    int level_fd = ::openat(fd, "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    std::string rel = "deep";
    for (int level = 0; level < 30; ++level) {
        // Files on both sides of the sub-folder, whatever order the folder lists them in.
        for (int i = 0; i < 6; ++i) {
            if (i == 3) {
                ASSERT_EQ(::mkdirat(level_fd, folder_name.c_str(), 0755), 0);
            }
            std::string const name = "f" + std::to_string(i) + ".mxf";
            ::close(::openat(level_fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            expected.insert(rel + "/" + name);
        }
        // The handle of the next level has to be opened through the present one, so that is closed
        // only afterwards.
        int const next = ::openat(level_fd, folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(level_fd);
        level_fd = next;
        rel += "/" + folder_name;
    }
    ::close(level_fd);
    // The four letters of deep and 30 times a separator with 200 bytes make 6,034. This guards the
    // test itself: with shorter paths it would pass without proving anything.
    ASSERT_GT(rel.size(), 6000u);

    DriverSession driver{{}, data()};
    driver.send(call(1, "vn_stat", {{"paths", {at("deep")}}}).dump());
    auto const answer = driver.next_answer();
    // A refused call or a wrong answer could be very long here, so the message shows 300 bytes at
    // most.
    ASSERT_TRUE(answer["ok"].is_array()) << answer.dump().substr(0, 300);
    std::set<std::string> listed;
    for (auto const& entry : answer["ok"]) {
        listed.insert(entry["rel"].get<std::string>());
        EXPECT_EQ(entry["path"], at("") + entry["rel"].get<std::string>());
    }
    std::vector<std::string> missing;
    // set_difference needs sorted input, which a std::set gives.
    std::ranges::set_difference(expected, listed, std::back_inserter(missing));
    // Equal size together with nothing missing means the two sets are the same. Comparing them
    // directly would print up to 180 names, many of them thousands of bytes long.
    EXPECT_EQ(listed.size(), expected.size());
    EXPECT_TRUE(missing.empty()) << missing.size() << " files missing, the shallowest at "
                                 << (missing.empty() ? 0 : missing.front().size()) << " bytes";
    driver.end_input();
    EXPECT_EQ(driver.wait(), 0);

    int const root_fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Taken down by handles while dir_ still exists, since the long paths cannot be used for
    // removing either.
    remove_at(root_fd, "deep");
    ::close(root_fd);
}

TEST_F(HostilePathsTest, TwoDriversSettingAtOnceKeepEveryKey) {
    fs::create_directories(app_data());
    // These keys are there before either driver runs, and neither sets them. They are lost if a
    // driver writes a store made up of its own keys alone.
    core::Json seeded{{"downloadDir", "/somewhere"}, {"theme", "dark"}, {"zoom", 1.25}};
    std::ofstream{app_data() / "state.json"} << seeded.dump();

    constexpr int Sets = 100;
    DriverSession first{{}, data()};
    DriverSession second{{}, data()};
    // The sets go out in turn without waiting for answers, so two processes change the same file
    // at once. If one read the store, the other wrote it and the first then wrote its older copy
    // back, a key would vanish.
    for (int i = 0; i < Sets; ++i) {
        first.send(
            call(i, "vn_store_set", {{"key", "a" + std::to_string(i)}, {"value", std::string(200, 'a')}})
                .dump());
        second.send(
            call(i, "vn_store_set", {{"key", "b" + std::to_string(i)}, {"value", std::string(200, 'b')}})
                .dump());
    }
    for (auto* driver : {&first, &second}) {
        // Both drivers use ids 0 to 99, which do not clash because each has its own output. Each
        // must answer in the order in which it was asked.
        for (int i = 0; i < Sets; ++i)
            ASSERT_EQ(driver->next_answer(), (core::Json{{"id", i}, {"ok", nullptr}}));
        driver->end_input();
        EXPECT_EQ(driver->wait(), 0);
    }

    auto const store = core::parse_json(slurp(app_data() / "state.json"));
    ASSERT_TRUE(store && store->is_object());
    for (auto const& [key, value] : seeded.items())
        EXPECT_EQ(store->value(key, core::Json{}), value) << key;
    // An ok for each set is not proof enough, so the file itself is searched for all 200 keys.
    for (int i = 0; i < Sets; ++i) {
        EXPECT_TRUE(store->contains("a" + std::to_string(i))) << i;
        EXPECT_TRUE(store->contains("b" + std::to_string(i))) << i;
    }
    // Nothing half-written is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator{app_data()}, {}), 1);
}

} // namespace
} // namespace varnello
