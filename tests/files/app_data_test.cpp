/*
 * Checks resolve_in_app_data on real temporary folders, covering the path it gives, the folders it
 * makes on the way and its two failures.
 */
#include "files/app_data.hpp"

#include "support/temp_dir.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace varnello::files {
namespace {

TEST(AppData, ResolvingMakesTheFolderWithItsParents) {
    testing::TempDir dir;
    auto path = resolve_in_app_data(dir.path() / "a" / "b", "state.json");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir.path() / "a" / "b" / "state.json");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
    EXPECT_FALSE(resolve_in_app_data({}, "state.json"));
}

TEST(AppData, ResolvingFailsWithTheSystemTextWhenAFileBlocksTheFolder) {
    testing::TempDir dir;
    // A regular file in the middle of a path makes creating the folder below it fail with error
    // 20, so neither permissions nor a full disk are needed to provoke the failure.
    std::ofstream{dir.path() / "blocker"} << "x";
    auto path = resolve_in_app_data(dir.path() / "blocker" / "app", "state.json");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().text(), "Not a directory (os error 20)");
}

} // namespace
} // namespace varnello::files
