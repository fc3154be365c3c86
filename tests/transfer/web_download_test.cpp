/*
 * Checks how a download gets its file name and what the page is told about it. numbered_variant
 * puts a number into a name, first_free_path uses such names to find one that is not taken and
 * fits a byte limit, and web_download_destination first derives the name from the browser's
 * proposal or the URL. The last test follows one download from start to finish through the events
 * recorded by host_. The files are real ones in a temporary folder, since the outcome depends on
 * what the file system reports.
 */
#include "transfer/web_download.hpp"

#include "support/recording_host.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "transfer/free_name.hpp"

#include <unistd.h>

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

namespace varnello::transfer {
namespace {

TEST(FreeName, NumberedVariants) {
    struct Case {
        std::string_view target;
        std::string_view third;
    };
    // The number goes before the last dot, so only ".gz" counts as the extension of
    // "archive.tar.gz". A dot at the very start begins no extension, and a dot at the very end is
    // an extension of its own.
    Case const cases[] = {
        {"/d/clip.mov", "/d/clip 3.mov"},
        {"/d/.hidden", "/d/.hidden 3"},
        {"/d/archive.tar.gz", "/d/archive.tar 3.gz"},
        {"/d/README", "/d/README 3"},
        {"/d/trailing.", "/d/trailing 3."},
    };
    for (auto const& [target, third] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(numbered_variant(target, 3).string(), third);
    }
}

// The search for a free name with names near the file system's limit and folders that can't be searched.
TEST(FreeName, OnlyNotFoundIsFreeAndNamesAreCutToFit) {
    testing::TempDir dir;
    auto const folder = dir.path();
    std::string const e_acute = "\xC3\xA9";
    auto const repeat = [](std::string const& unit, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i)
            text += unit;
        return text;
    };
    std::string const long250 = repeat("a", 246) + ".mov";
    std::ofstream{folder / long250} << "x";
    std::string const long255 = repeat("b", 251) + ".mov";
    std::ofstream{folder / long255} << "x";
    std::filesystem::create_directory(folder / "locked");
    // The link points to itself, so looking below it fails with an error other than "not found",
    // which must not be taken for a free name.
    std::filesystem::create_symlink("loop", folder / "loop");

    struct Case {
        char const* what;
        std::filesystem::path target;
        std::size_t limit;
        std::string name; // empty: the search fails
    };
    // Limits count bytes, and the extension and number are kept at the cost of the stem. With 255
    // allowed, " 2.mov" takes 6 and leaves 249 for the "b" stem. For the two-byte characters
    // ".mov" leaves 251, which holds 125 whole ones and one unused byte. The 299-byte extension
    // can't be kept, so that name is simply cut at 255.
    Case const cases[] = {
        {"300 bytes, cut before the extension", folder / (repeat("c", 296) + ".mov"), 255,
         repeat("c", 251) + ".mov"},
        {"an existing 250-byte name", folder / long250, 255, repeat("a", 246) + " 2.mov"},
        {"an existing 255-byte name: the number fits too", folder / long255, 255,
         repeat("b", 249) + " 2.mov"},
        {"room kept for the web view", folder / (repeat("c", 296) + ".mov"), 244, repeat("c", 240) + ".mov"},
        {"two-byte characters cut between characters", folder / (repeat(e_acute, 200) + ".mov"), 255,
         repeat(e_acute, 125) + ".mov"},
        {"an extension too long to keep", folder / ("x." + repeat("d", 298)), 255, "x." + repeat("d", 253)},
        {"a link loop for a folder", folder / "loop/clip.mov", 255, ""},
        {"a file for a folder", folder / long250 / "clip.mov", 255, ""},
        {"a path beyond the system's limit", folder / repeat("deep/", 1000) / "clip.mov", 255, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const found = first_free_path(c.target, c.limit);
        if (c.name.empty()) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found) << found.error().text();
        EXPECT_EQ(*found, folder / c.name);
        EXPECT_LE(found->filename().string().size(), c.limit);
    }

    // A folder this user may not search; root searches it regardless.
    std::filesystem::permissions(folder / "locked", std::filesystem::perms::none);
    // EXPECT rather than ASSERT, so that a failure still reaches the line that restores the
    // permissions.
    if (::geteuid() != 0) {
        EXPECT_FALSE(first_free_path(folder / "locked/clip.mov", 255));
    }
    // Without access the folder couldn't be opened when the temporary tree is cleared away.
    std::filesystem::permissions(folder / "locked", std::filesystem::perms::owner_all);
}

class WebDownloadTest : public ::testing::Test {
protected:
    std::filesystem::path root() const { return dir_.path() / "Downloads"; }
    void make(std::string_view name) {
        std::filesystem::create_directories(root());
        std::ofstream{root() / name} << "x";
    }

    // Declared before home_, which takes its path from it; HOME is therefore put back before the
    // folder goes away.
    testing::TempDir dir_;
    // The download folder is taken only below the home.
    testing::ScopedEnv home_{"HOME", dir_.path().string()};
    testing::RecordingHost host_;
};

TEST_F(WebDownloadTest, Destinations) {
    make("report.pdf");
    make("report 2.pdf");
    make(".hidden");
    std::filesystem::create_symlink("nowhere", root() / "dangling.bin"); // a broken link is taken too
    struct Case {
        std::string_view url;
        std::string_view proposed;
        std::string_view name;
    };
    // Only "/" separates folders in a proposal; a backslash or colon inside the last part becomes
    // "_". When that part is empty or "..", the last segment of the URL's path is used, without
    // its query and with "%20" left undecoded. If that gives no usable name either, the file is
    // called "download". Names already present are then numbered: "report.pdf" and "report 2.pdf"
    // exist, so the next is 3.
    Case const cases[] = {
        {"https://varnello.app/x", "report.pdf", "report 3.pdf"},
        {"https://varnello.app/x", "a:b.txt", "a_b.txt"},
        {"https://varnello.app/x", "sub/dir\\f.txt", "dir_f.txt"},
        {"https://varnello.app/x", ".hidden", ".hidden 2"},
        {"https://varnello.app/x", "dangling.bin", "dangling 2.bin"},
        {"https://varnello.app/files/clip%20one.mov?sig=1", "", "clip%20one.mov"},
        {"https://varnello.app/files/", "", "download"},
        {"data:text/plain,hello", "", "download"},
        {"not a url", "", "download"},
        {"https://varnello.app/a/..", "..", "download"},
        {"https://varnello.app/a/b", "dir/", "b"},
    };
    for (auto const& [url, proposed, name] : cases) {
        SCOPED_TRACE(std::string{url} + " " + std::string{proposed});
        EXPECT_EQ(web_download_destination(root(), url, proposed).value(), root() / name);
    }
}

TEST_F(WebDownloadTest, StartAndEndTellThePage) {
    make("report.pdf");
    std::filesystem::create_directories(dir_.path() / "data");
    // The download folder is read from this state file, so it must be complete before the start
    // call; the temporary stream closes it at the end of the statement.
    std::ofstream{dir_.path() / "data/state.json"} << R"({"downloadDir":")" << root().string() << "\"}";

    std::string const path =
        web_download_started(dir_.path() / "data", host_, "https://varnello.app/r", "report.pdf", 0).value();
    EXPECT_EQ(path, (root() / "report 2.pdf").string());
    // The page gets the full path only now; the started event names just the last folder and the
    // file.
    web_download_finished(host_, "https://varnello.app/r", true, path);
    web_download_finished(host_, "https://varnello.app/r", false, std::nullopt);

    // Payloads are compared as text, so their keys must come in this alphabetical order. A
    // download that failed without a path reports null rather than leaving the key out.
    std::vector<std::pair<std::string, std::string>> const expected{
        {"vn-download",
         R"({"folder":"Downloads","name":"report 2.pdf","phase":"started","url":"https://varnello.app/r"})"},
        {"vn-download",
         R"({"ok":true,"path":")" + path + R"(","phase":"finished","url":"https://varnello.app/r"})"},
        {"vn-download", R"({"ok":false,"path":null,"phase":"finished","url":"https://varnello.app/r"})"},
    };
    EXPECT_EQ(host_.events(), expected);
}

} // namespace
} // namespace varnello::transfer
