/*
 * Runs stat_paths, vn_exists and walk_tree on real files, links and a pipe below a temporary root.
 * The fixture makes files and turns either outcome of stat_paths into one JSON value, so a listing
 * and a failure text are compared in the same way. Where order matters, the expected order is read
 * from a plain directory listing, because the file system alone decides in which order a folder
 * gives its entries.
 */
#include "files/file_stat.hpp"
#include "files/tree_walk.hpp"

#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

namespace varnello::files {
namespace {

namespace fs = std::filesystem;

class FileStatTest : public ::testing::Test {
protected:
    fs::path root() const { return dir_.path(); }
    std::string at(fs::path const& rel) const { return (root() / rel).string(); }

    // An ofstream makes no folders and would fail silently without them, so missing parents come
    // first. The unnamed stream closes at the end of its statement, so the content is written
    // before the next call looks at the size.
    void file(fs::path const& rel, std::string_view content = "x") {
        fs::create_directories((root() / rel).parent_path());
        std::ofstream{root() / rel, std::ios::binary} << content;
    }
    // The answer parsed, or the failure text as a JSON string.
    core::Json stat(std::vector<std::string> const& paths,
                    std::optional<std::uint64_t> depth = std::nullopt) {
        auto result = stat_paths(paths, depth);
        if (!result)
            return result.error().text();
        auto parsed = core::parse_json(*result);
        // Text that does not parse is recorded as a test failure and comes back as null, so the
        // calling test still runs on.
        EXPECT_TRUE(parsed) << *result;
        return parsed.value_or(nullptr);
    }
    // Keeps order and duplicates, so a comparison with this list checks both.
    static std::vector<std::string> rels(core::Json const& entries) {
        std::vector<std::string> out;
        for (auto const& entry : entries)
            out.push_back(entry["rel"]);
        return out;
    }

    testing::TempDir dir_;
};

TEST_F(FileStatTest, AFolderGivesEntriesWithTheRootNameInRel) {
    file("Card/CLIP/C0001.MXF", "12345");
    auto const answer = stat({at("Card")});
    ASSERT_EQ(answer.size(), 1u);
    // Keys in the record's order, mtime as a whole floating-point number.
    auto const text = *stat_paths({at("Card")}, std::nullopt);
    // Checked on the raw text, because a parsed 5 and 5.0 compare equal and the closing .0 would
    // go unseen. The mtime itself is not known beforehand, so only the text on both sides of it is
    // fixed.
    EXPECT_TRUE(text.starts_with(R"([{"path":")" + at("Card/CLIP/C0001.MXF") +
                                 R"(","rel":"Card/CLIP/C0001.MXF","name":"C0001.MXF","size":5,"mtime":)"))
        << text;
    EXPECT_TRUE(text.ends_with(".0}]")) << text;

    // A trailing separator changes neither the root name nor the joined paths.
    auto const slashed = stat({at("Card") + "/"});
    EXPECT_EQ(slashed[0]["path"], at("Card/CLIP/C0001.MXF"));
    EXPECT_EQ(slashed[0]["rel"], "Card/CLIP/C0001.MXF");
}

TEST_F(FileStatTest, AGivenFileIsDescribedAsPassed) {
    file("a/clip.mov", "abc");
    fs::create_symlink(root() / "a/clip.mov", root() / "link.mov");
    // The first element is the access time, which UTIME_OMIT leaves alone; the second sets the
    // modification time.
    struct timespec const times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 987'654'321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("a/clip.mov").c_str(), times, 0), 0);

    auto const answer = stat({at("a/clip.mov"), at("link.mov")});
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0]["path"], at("a/clip.mov"));
    EXPECT_EQ(answer[0]["rel"], "clip.mov");
    EXPECT_EQ(answer[0]["size"], 3);
    // 1,700,000,000 seconds and 987,654,321 nanoseconds are 1,700,000,000,987.65 milliseconds. The
    // part below a millisecond is cut off, since rounding would end in 988.
    EXPECT_EQ(answer[0]["mtime"], 1'700'000'000'987.0);
    EXPECT_EQ(answer[1]["name"], "link.mov"); // a link to a file counts, under its own name
    EXPECT_EQ(answer[1]["size"], 3);
}

TEST_F(FileStatTest, FilesFromBefore1970HaveMtimeZero) {
    file("old.mov");
    // One day before the epoch, so the seconds are negative. The answer stops at 0 and does not
    // carry the sign through.
    struct timespec const times[2] = {{0, UTIME_OMIT}, {-86'400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("old.mov").c_str(), times, 0), 0);
    EXPECT_EQ(stat({at("old.mov")})[0]["mtime"], 0);
}

TEST_F(FileStatTest, DepthLimitsHowFarTheWalkGoes) {
    file("t/top.mov");
    file("t/sub/inner.mov");
    file("t/sub/deeper/deep.mov");
    // Depth 0 gives nothing from the folder itself, 1 gives top.mov alone, and 2 adds
    // sub/inner.mov.
    EXPECT_EQ(stat({at("t")}, 0), core::Json::array());
    EXPECT_EQ(rels(stat({at("t")}, 1)), std::vector<std::string>{"t/top.mov"});
    EXPECT_EQ(stat({at("t")}, 2).size(), 2u);
    // The largest 64-bit depth must act like no limit. Code that added one to it would wrap round
    // to 0 and list nothing.
    EXPECT_EQ(stat({at("t")}, std::uint64_t(-1)).size(), 3u);
    EXPECT_EQ(stat({at("t")}).size(), 3u);
}

TEST_F(FileStatTest, DotEntriesLinksAndSpecialFilesGiveNothing) {
    file("t/.hidden.mov");
    file("t/.cache/inside.mov");
    file("t/keep.mov");
    file(".dotroot/x.mov");
    file("elsewhere/outside.mov");
    fs::create_directories(root() / "t/empty");
    fs::create_symlink(root() / "t/keep.mov", root() / "t/file-link.mov");
    fs::create_symlink(root() / "elsewhere", root() / "t/folder-link");
    // This link leads back to the folder it lies in, so a walk that followed links would meet the
    // same files again and again.
    fs::create_symlink(root() / "t", root() / "t/loop");
    // The target does not exist, so following this link would give an error; the listing has to go
    // on past it.
    fs::create_symlink(root() / "missing", root() / "t/dangling");
    ASSERT_EQ(::mkfifo(at("t/fifo").c_str(), 0600), 0);

    EXPECT_EQ(rels(stat({at("t")})), std::vector<std::string>{"t/keep.mov"});
    // The dot rule holds for given paths too: a hidden folder and a hidden file passed by name
    // yield an empty answer, not an error.
    EXPECT_EQ(stat({at(".dotroot"), at("t/.hidden.mov")}), core::Json::array());
    // A link given as the root is followed.
    EXPECT_EQ(rels(stat({at("t/folder-link")})), std::vector<std::string>{"folder-link/outside.mov"});
}

TEST_F(FileStatTest, AnUnreadablePathFailsTheWholeCall) {
    file("a.mov");
    // The line break and the quotes show that the failure text carries the path as it is, without
    // escapes.
    std::string const missing = at("gone") + "\n\"odd\"";
    // The good path stands first, so its entry is already possible when the second one fails, yet
    // the answer holds only the failure.
    EXPECT_EQ(stat({at("a.mov"), missing}), missing + ": No such file or directory (os error 2)");
    EXPECT_EQ(stat({""}), ": No such file or directory (os error 2)");
    // A path given twice is listed twice.
    EXPECT_EQ(stat({at("a.mov"), at("a.mov")}).size(), 2u);
}

TEST_F(FileStatTest, OddBytesInNamesBecomeReplacementCharacters) {
    // Neither \xff nor \xfe can occur in UTF-8, and each becomes a U+FFFD of its own, which is EF
    // BF BD in bytes. The control character and the quotes are valid and survive the trip through
    // JSON unchanged.
    file(fs::path{"t"} / "bad\xff\xfe name\x01\"q\".mov");
    auto const text = *stat_paths({at("t")}, std::nullopt);
    auto const answer = core::parse_json(text);
    ASSERT_TRUE(answer) << text;
    EXPECT_EQ((*answer)[0]["name"], "bad\xEF\xBF\xBD\xEF\xBF\xBD name\x01\"q\".mov");
}

// The walk against a plain recursive listing: same pre-order, same listing order, also when only two
// handles may stay open and folders must be opened again by path.
TEST_F(FileStatTest, WalkOrderIsPreOrderInListingOrderWithFewHandles) {
    // A std::function, since a lambda cannot call itself by name. Levels 0 to 4 hold 1, 3, 9, 27
    // and 81 folders with three files each, which makes 121 folders and 363 files before the chain
    // is added.
    std::function<void(fs::path const&, int)> grow = [&](fs::path const& folder, int level) {
        for (int i = 0; i < 3; ++i) {
            // Appended, not "f" + ...: GCC 12 at -O2 warns wrongly (-Wrestrict) about the latter.
            file(folder / std::string{"f"}.append(std::to_string(i)));
            if (level < 4)
                grow(folder / std::string{"d"}.append(std::to_string(i)), level + 1);
        }
    };
    grow(root() / "t", 0);
    std::string chain = "t";
    for (int i = 0; i < 30; ++i) // deeper than the handle limit
        chain += "/c";
    file(fs::path{chain} / "bottom");

    std::vector<std::string> expected;
    std::function<void(fs::path const&)> list = [&](fs::path const& folder) {
        for (auto const& entry : fs::directory_iterator{folder}) {
            expected.push_back(entry.path().string());
            if (entry.is_directory())
                list(entry.path());
        }
    };
    // Nothing changes the tree after this, so the walks below meet each folder in the same listing
    // order.
    list(root() / "t");

    // Counts this process's open descriptors. The one used for reading the folder is counted too,
    // but it is in both the earlier and the later number and drops out of the difference.
    auto const open_handles = [] {
        return std::distance(fs::directory_iterator{"/proc/self/fd"}, fs::directory_iterator{});
    };
    auto const handles_before = open_handles();
    for (std::size_t const max_open : {10u, 2u}) {
        SCOPED_TRACE(max_open);
        std::vector<std::string> seen;
        long most_open = 0;
        walk_tree(
            at("t"), std::uint64_t(-1),
            [&](WalkEntry const& entry) {
                seen.emplace_back(entry.path);
                // Measured inside the visitor, while the walk is still holding its handles.
                most_open = std::max(most_open, long(open_handles() - handles_before));
                return Visit::Enter;
            },
            max_open);
        EXPECT_EQ(seen, expected);
        // Equal, not merely at most: the chain of 30 folders is deep enough to use up either
        // limit, so a lower peak would mean the walk gave up handles too early.
        EXPECT_EQ(most_open, long(max_open));
    }

    // vn_stat walks the root's sub-folders side by side but answers in the same order.
    std::vector<std::string> files;
    // Dropping the folders from the pre-order list leaves the files in the order stat_paths has to
    // give.
    for (auto const& path : expected)
        if (fs::is_regular_file(path))
            files.push_back(path);
    std::vector<std::string> listed;
    for (auto const& entry : stat({at("t")}))
        listed.push_back(entry["path"]);
    EXPECT_EQ(listed, files);
}

TEST_F(FileStatTest, ExistsIsTrueOnlyForRegularFiles) {
    file("a.mov");
    fs::create_directories(root() / "folder");
    fs::create_symlink(root() / "a.mov", root() / "link.mov");
    // The link counts because its target is a regular file. An empty path and a path below a file,
    // a.mov/x, answer false and do not fail the call.
    auto const answer = core::parse_json(
        vn_exists({at("a.mov"), at("folder"), at("missing"), at("link.mov"), "", at("a.mov/x")})->body);
    EXPECT_EQ(*answer, core::Json::parse("[true,false,false,true,false,false]"));
}

TEST_F(FileStatTest, AStoppedWalkFailsInsteadOfAnsweringPart) {
    file("Card/A/1.MXF");
    file("Card/B/2.MXF");
    // Cancelled before the call, so the outcome does not hang on timing. A shortened array would
    // look just like a full listing of a smaller folder, hence the failure.
    core::CancelToken const stop;
    stop.cancel();
    auto const result = stat_paths({at("Card")}, std::nullopt, stop);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "cancelled");
}

} // namespace
} // namespace varnello::files
