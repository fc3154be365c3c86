/*
 * Checks that write_file_safely leaves either the old content or the new, never a mixture, and no
 * temporary file of its own. Failures are forced with folders placed where a file is needed, first
 * at the temporary path and then at the target. The outcome is read back from disk with slurp and
 * by counting directory entries.
 */
#include "core/safe_write.hpp"

#include "support/temp_dir.hpp"

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varnello::core {
namespace {

// A file that can't be opened reads as an empty string.
std::string slurp(std::filesystem::path const& path) {
    std::ifstream in{path, std::ios::binary};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SafeWrite, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    auto const path = dir.path() / "state.json";
    ASSERT_TRUE(write_file_safely(path, "first"));
    ASSERT_TRUE(write_file_safely(path, "second, longer"));
    // Shorter than the text before it, so any leftover tail would show in the comparison.
    ASSERT_TRUE(write_file_safely(path, "3"));
    EXPECT_EQ(slurp(path), "3");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{dir.path()}, {}), 1);
}

TEST(SafeWrite, AFailedWriteLeavesTheOldFileWhole) {
    testing::TempDir dir;
    auto const path = dir.path() / "state.json";
    ASSERT_TRUE(write_file_safely(path, "old"));

    // The caller's temporary file can't be opened: a folder stands in its place.
    std::filesystem::create_directory(dir.path() / "state.json.tmp");
    auto written = write_file_safely(path, "new", dir.path() / "state.json.tmp");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "Is a directory (os error 21)");
    EXPECT_EQ(slurp(path), "old");
}

TEST(SafeWrite, AFailedRenameKeepsTheOldTargetAndRemovesItsTemporaryFile) {
    testing::TempDir dir;
    auto const path = dir.path() / "state.json";
    // A non-empty folder can't be replaced by a file.
    std::filesystem::create_directories(path / "inside");
    auto written = write_file_safely(path, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
    // The count is not recursive: the one entry is the state.json folder itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{dir.path()}, {}), 1);
}

TEST(SafeWrite, ConcurrentWritersNeverInterleave) {
    testing::TempDir dir;
    auto const path = dir.path() / "state.json";
    std::vector<std::jthread> writers;
    for (char c : {'a', 'b', 'c', 'd'})
        writers.emplace_back([&path, c] {
            // Each writer repeats its own letter, so a file put together from two writers would
            // hold two different bytes.
            std::string const content(64 * 1024, c);
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(write_file_safely(path, content));
        });
    // Joins the writers, so the file is read only after the last write.
    writers.clear();
    std::string const result = slurp(path);
    ASSERT_EQ(result.size(), 64u * 1024);
    // Any of the four letters may win, but the whole file must match its first byte.
    EXPECT_EQ(result.find_first_not_of(result.front()), std::string::npos);
}

} // namespace
} // namespace varnello::core
