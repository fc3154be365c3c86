/*
 * Checks settings kept together as one JSON object in state.json. Getting a key never fails here:
 * a store that is missing, damaged, unreadable or too large answers as if it were empty. Setting a
 * key rewrites the whole object, so it is stricter: a damaged store is replaced, but one that
 * can't be read or is over the size cap is left alone and reported. The recording host notes what
 * is done to the window, which makes the effect of the theme key visible.
 */
#include "files/settings_store.hpp"

#include "support/file_size_limit.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace varnello::files {
namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    std::filesystem::path app_data() const { return dir_.path() / "app.varnello.desktop"; }
    std::filesystem::path store_file() const { return app_data() / "state.json"; }

    // Writes the bytes as given, past the store's own checks, including any zero byte inside the
    // view.
    void write_store(std::string_view text) {
        std::filesystem::create_directories(app_data());
        std::ofstream{store_file(), std::ios::binary} << text;
    }
    std::string store_text() const {
        std::ifstream in{store_file(), std::ios::binary};
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string get(std::string const& key) { return vn_store_get(app_data(), key)->body; }
    // No value reaches the store as nullopt, which removes the key. Text that doesn't parse would
    // look the same, so pass valid JSON.
    core::Result<core::Answer> set(std::string const& key, std::optional<std::string_view> json) {
        return vn_store_set(app_data(), host_, key, json ? core::parse_json(*json) : std::nullopt);
    }

    testing::TempDir dir_;
    testing::RecordingHost host_;
};

TEST_F(SettingsStoreTest, UnreadableStoresReadAsEmpty) {
    EXPECT_EQ(get("zoom"), "null"); // no file at all
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of the literal. Without it the last text would end at the
    // zero byte and become the valid object {"a":1}.
    for (std::string_view damaged : {""sv, "{"sv, "[1,2]"sv, "\"text\""sv, "nul"sv, "{\"a\":1}\0garbage"sv}) {
        SCOPED_TRACE(damaged);
        write_store(damaged);
        EXPECT_EQ(read_settings(app_data()), core::Json::object());
        EXPECT_EQ(get("zoom"), "null");
    }
}

TEST_F(SettingsStoreTest, SetRoundTripsWithNestedKeysSortedAndCompact) {
    // Keys sort by their bytes: "B" comes before "a", and "é" comes after "z" because its UTF-8
    // form starts above ASCII.
    ASSERT_TRUE(set("picks", R"({"z":1,"a":{"y":[{"b":2,"a":1}],"x":null},"é":true,"B":0})"));
    EXPECT_EQ(get("picks"), R"({"B":0,"a":{"x":null,"y":[{"a":1,"b":2}]},"z":1,"é":true})");
    ASSERT_TRUE(set("zoom", "1.25"));
    EXPECT_EQ(store_text(),
              R"({"picks":{"B":0,"a":{"x":null,"y":[{"a":1,"b":2}]},"z":1,"é":true},"zoom":1.25})");
    EXPECT_EQ(get("Zoom"), "null"); // keys match exactly
}

TEST_F(SettingsStoreTest, NullOrAbsentValueRemovesTheKey) {
    ASSERT_TRUE(set("a", "1"));
    ASSERT_TRUE(set("b", "2"));
    // A JSON null removes the key just as an absent value does, so null can't be stored as a
    // setting. get() answers "null" for a removed key, which is why the file text is compared as
    // well.
    ASSERT_TRUE(set("a", "null"));
    ASSERT_TRUE(set("b", std::nullopt));
    EXPECT_EQ(get("a"), "null");
    EXPECT_EQ(store_text(), "{}");
}

TEST_F(SettingsStoreTest, SetOnADamagedStoreKeepsOnlyTheNewKey) {
    // The object is never closed, so nothing in it can be kept, not even the complete downloadDir
    // entry.
    write_store("{\"downloadDir\": \"/x\",");
    ASSERT_TRUE(set("openOn", R"("sent")"));
    EXPECT_EQ(store_text(), R"({"openOn":"sent"})");
}

TEST_F(SettingsStoreTest, AStoreThatCanNotBeReadIsNotReplaced) {
    ASSERT_TRUE(set("keep", "true"));
    // A folder in the file's place: it exists, opens, and every read of it fails, even for root.
    std::filesystem::rename(store_file(), dir_.path() / "saved.json");
    std::filesystem::create_directory(store_file());
    auto failed = set("lost", "1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(store_file()));
    EXPECT_EQ(get("keep"), "null"); // reads still answer as if empty

    // remove() takes away only an empty folder, so the real store can then be moved back into its
    // place.
    std::filesystem::remove(store_file());
    std::filesystem::rename(dir_.path() / "saved.json", store_file());
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: a file without read permission stays readable";
    // Now it is a regular file that can't be opened, where the folder above opened but couldn't be
    // read.
    std::filesystem::permissions(store_file(), std::filesystem::perms::none);
    failed = set("lost", "1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Permission denied (os error 13)");
    // The test needs read permission again to compare the text.
    std::filesystem::permissions(store_file(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(store_text(), R"({"keep":true})");
}

TEST_F(SettingsStoreTest, ThemeIsAppliedBeforeTheWriteEvenWhenItFails) {
    struct Case {
        std::optional<std::string_view> value;
        std::string_view applied;
    };
    // Only the exact texts "dark" and "light" select a theme. Other case, a number and removing
    // the key all fall back to the system theme.
    Case const cases[] = {
        {R"("dark")", "theme dark"},     {R"("light")", "theme light"}, {R"("DARK")", "theme system"},
        {R"("system")", "theme system"}, {"7", "theme system"},         {std::nullopt, "theme system"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.value_or("absent"));
        ASSERT_TRUE(set("theme", c.value));
        EXPECT_EQ(host_.actions().back(), c.applied);
    }
    {
        // The last case above left the window on the system theme, so "theme dark" afterwards can
        // only come from this failed set.
        testing::FileSizeLimit const full_disk{8};
        auto failed = set("theme", R"("dark")");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text(), "File too large (os error 27)");
    }
    EXPECT_EQ(host_.actions().back(), "theme dark");
    // Other keys never touch the window.
    auto const before = host_.actions().size();
    ASSERT_TRUE(set("zoom", "1"));
    // The number of actions is compared, because applying the same theme again would leave the
    // last entry looking unchanged.
    EXPECT_EQ(host_.actions().size(), before);
}

TEST_F(SettingsStoreTest, AFailedWriteKeepsTheOldStore) {
    ASSERT_TRUE(set("keep", "true"));
    {
        // The old store is 13 bytes and would fit; with the new key it would be
        // {"keep":true,"lost":1}, 22 bytes, which doesn't.
        testing::FileSizeLimit const full_disk{16};
        EXPECT_FALSE(set("lost", "1"));
    }
    EXPECT_EQ(store_text(), R"({"keep":true})");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{app_data()}, {}), 1)
        << "no half-written file";
}

TEST_F(SettingsStoreTest, AStoreOverTheCapIsNeitherReadNorReplaced) {
    // One value of 10 MiB fits under the cap of 16 MiB and two don't, so the second set is refused
    // for the size of the result.
    std::string const big = std::string(10 << 20, 'x');
    ASSERT_TRUE(set("a", '"' + big + '"'));
    auto failed = set("b", '"' + big + '"');
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "the settings would be larger than 16 MiB");
    // The 2 extra characters are the quotes around the value.
    EXPECT_EQ(get("a").size(), big.size() + 2);

    // Valid JSON one byte past the cap, then a sparse file of gigabytes that costs no disk: both are
    // refused by their size, and a set leaves them as they are.
    std::string over = R"({"zoom":1,"pad":")";
    // The opening is 17 bytes and the closing quote and brace are 2, so the padding is what
    // remains of MaxSettingsBytes + 1 once both are taken off.
    over.append(core::MaxSettingsBytes + 1 - over.size() - 2, ' ').append("\"}");
    ASSERT_EQ(over.size(), core::MaxSettingsBytes + 1);
    write_store(over);
    // The file does hold zoom as 1, so "null" shows that it was refused for its size and not for
    // its content.
    EXPECT_EQ(get("zoom"), "null");
    failed = set("zoom", "2");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "the settings file is larger than 16 MiB");
    EXPECT_EQ(store_text(), over);

    // Growing the file this way fills it with zeros that read as data but needn't take up disk
    // blocks. The cast comes before the shift because 3 << 30 doesn't fit in a 32-bit int.
    std::filesystem::resize_file(store_file(), std::uintmax_t{3} << 30);
    EXPECT_EQ(read_settings(app_data()), core::Json::object());
    EXPECT_FALSE(set("zoom", "2"));
    EXPECT_EQ(std::filesystem::file_size(store_file()), std::uintmax_t{3} << 30);
}

} // namespace
} // namespace varnello::files
