/*
 * Checks how a file in application data gets its path and its content. Resolving a path creates
 * the folder it needs; writing fills a neighbour with ".tmp" added to the name and then renames it
 * over the target. Most tests block one of these steps with an ordinary file or folder and look at
 * what is left on disk. The last one has several threads write to the same path at once.
 */
#include "files/safe_write.hpp"

#include "support/temp_dir.hpp"

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varnello::files {
namespace {

std::string slurp(std::filesystem::path const& path) {
    std::ifstream in{path, std::ios::binary};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SafeWrite, ResolvingMakesTheFolderWithItsParents) {
    testing::TempDir dir;
    auto path = resolve_in_app_data(dir.path() / "a" / "b", "state.json");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir.path() / "a" / "b" / "state.json");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
    // An empty folder is a failure, not a path relative to the working directory.
    EXPECT_FALSE(resolve_in_app_data({}, "state.json"));
}

TEST(SafeWrite, ResolvingFailsWithTheSystemTextWhenAFileBlocksTheFolder) {
    testing::TempDir dir;
    std::ofstream{dir.path() / "blocker"} << "x";
    // "blocker" is a regular file, so no folder can be made below it.
    auto path = resolve_in_app_data(dir.path() / "blocker" / "app", "state.json");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().text(), "Not a directory (os error 20)");
}

TEST(SafeWrite, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    auto const path = dir.path() / "state.json";
    ASSERT_TRUE(write_file_safely(path, "first"));
    ASSERT_TRUE(write_file_safely(path, "second, longer"));
    // The shortest text comes last: if the old file were overwritten in place without being cut,
    // the tail of "second, longer" would follow the "3".
    ASSERT_TRUE(write_file_safely(path, "3"));
    EXPECT_EQ(slurp(path), "3");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state.json.tmp"));
}

TEST(SafeWrite, AFailedWriteLeavesTheOldFileWhole) {
    testing::TempDir dir;
    auto const path = dir.path() / "state.json";
    ASSERT_TRUE(write_file_safely(path, "old"));

    // The temporary file can't be opened: a folder stands in its place.
    std::filesystem::create_directory(dir.path() / "state.json.tmp");
    // The failure comes before the rename, so the target hasn't been touched.
    auto written = write_file_safely(path, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "Is a directory (os error 21)");
    EXPECT_EQ(slurp(path), "old");
}

TEST(SafeWrite, AFailedRenameKeepsTheTemporaryFileAndTheOldTarget) {
    testing::TempDir dir;
    auto const path = dir.path() / "state.json";
    // A non-empty folder can't be replaced by a file.
    std::filesystem::create_directories(path / "inside");
    auto written = write_file_safely(path, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "Is a directory (os error 21)");
    // The new content was already complete, and only the last step failed.
    EXPECT_EQ(slurp(dir.path() / "state.json.tmp"), "new");
    EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
}

TEST(SafeWrite, ConcurrentWritersNeverInterleave) {
    testing::TempDir dir;
    auto const path = dir.path() / "state.json";
    std::vector<std::jthread> writers;
    for (char c : {'a', 'b', 'c', 'd'})
        writers.emplace_back([&path, c] {
            // Each thread writes a single letter of its own, so content from two writers would
            // show up as a second letter.
            std::string const content(64 * 1024, c);
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(write_file_safely(path, content));
        });
    // Destroying a jthread joins it, so the file is read only after the last write has ended.
    writers.clear();
    std::string const result = slurp(path);
    ASSERT_EQ(result.size(), 64u * 1024);
    // Which letter wins is left open; the file only has to consist of its first letter throughout.
    EXPECT_EQ(result.find_first_not_of(result.front()), std::string::npos);
}

} // namespace
} // namespace varnello::files
