/*
 * Checks that a window's place survives being written to a file and read back, with or without a
 * position. A file that is missing or damaged reads as no place instead of an error.
 */
#include "shell/window_place.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace varnello::shell {
namespace {

TEST(WindowPlace, KeptPlaceReadsBackAndDamageReadsAsNone) {
    testing::TempDir dir;
    // Nothing here creates this folder, so keeping the first place has to work without it.
    auto const file = window_place_file(dir.path() / "app.varnello.desktop");
    EXPECT_FALSE(read_window_place(file));

    ASSERT_TRUE(keep_window_place(file, platform::WindowPlace{-20, 30, 1100, 700, true}));
    auto const placed = read_window_place(file);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->x, -20);
    EXPECT_EQ(placed->y, 30);
    EXPECT_EQ(placed->width, 1100);
    EXPECT_EQ(placed->height, 700);
    EXPECT_TRUE(placed->maximised);

    ASSERT_TRUE(keep_window_place(file, platform::WindowPlace{std::nullopt, std::nullopt, 800, 600, false}));
    auto const unplaced = read_window_place(file);
    ASSERT_TRUE(unplaced);
    EXPECT_FALSE(unplaced->x);
    EXPECT_FALSE(unplaced->maximised);

    for (char const* text : {"{", "[]", R"({"width":0,"height":600})", R"({"width":1e9,"height":600})",
                             R"({"width":"800","height":600})", R"({"height":600})"}) {
        SCOPED_TRACE(text);
        // The temporary stream closes at the end of the statement, so the text is on file before
        // it is read.
        std::ofstream{file} << text;
        EXPECT_FALSE(read_window_place(file));
    }
    // Half a position is none.
    std::ofstream{file} << R"({"x":5,"width":800,"height":600})";
    auto const half = read_window_place(file);
    ASSERT_TRUE(half);
    // Without "y" the "x" is dropped too, but the size is kept.
    EXPECT_FALSE(half->x);
}

} // namespace
} // namespace varnello::shell
