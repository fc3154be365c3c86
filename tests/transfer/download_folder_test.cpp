/*
 * Checks where a download may land: how a proposed name becomes a relative path, and which folder
 * that path is put under. The name tests are tables of input and expected text. The folder tests
 * share a fixture that builds a small home in a temporary folder, points the environment at it,
 * and writes the settings and user-dirs files the lookup reads. They then ask for the root and
 * compare it with the next usable choice, in the order setting, user-dirs entry, ~/Downloads,
 * temporary folder. The environment belongs to the whole process, so these tests can't run beside
 * others in threads of one process.
 */
#include "transfer/download_folder.hpp"

#include "core/json.hpp"
#include "support/quoted.hpp"
#include "support/temp_dir.hpp"
#include "transfer/free_name.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

namespace varnello::transfer {
namespace {

TEST(CleanDownloadName, Cases) {
    struct Case {
        std::string_view rel;
        std::optional<std::string_view> cleaned; // nothing: "the file needs a name"
    };
    // Both slashes separate parts, parts are trimmed of dots and white space at their ends, and
    // parts left empty vanish. Control characters and those such as ':' or '?' turn into '_'
    // before the trimming, which is why "tab\there\n" ends in '_' instead of losing its newline.
    Case const cases[] = {
        {"..\\..\\x.bin", "x.bin"},
        {"a/ b /c.txt.", "a/b/c.txt"},
        {"...", std::nullopt},
        {"we:ird?.mov", "we_ird_.mov"},
        {"", std::nullopt},
        {"/ / \\.\\..", std::nullopt},
        {"/etc/passwd", "etc/passwd"},
        {"C:\\Users\\x", "C_/Users/x"},
        {".hidden", "hidden"},
        {"a//b\\\\c", "a/b/c"},
        {"<>|\"*", "_____"},
        {"tab\there\n", "tab_here_"},
        {"\xC2\xA0 nbsp\xE3\x80\x80", "nbsp"},     // U+00A0 and U+3000 are white space
        {"caf\xC3\xA9 clip.mov", "café clip.mov"}, // other letters stay
        {"..../x", "x"},
        {"\xFF.bin", "\xFF.bin"}, // bytes that aren't UTF-8 are kept, never trimmed
        // Bidirectional controls go, before the trimming: U+202E, U+2066 and U+2069, U+202A.
        {"clip\xE2\x80\xAEvom.exe", "clipvom.exe"},
        {"\xE2\x81\xA6.x\xE2\x81\xA9/\xE2\x80\xAA a", "x/a"},
        {"\xE2\x80\xAF\xE2\x81\xAA", "\xE2\x81\xAA"}, // U+202F is white space, U+206A stays
    };
    for (auto const& [rel, cleaned] : cases) {
        SCOPED_TRACE(rel);
        auto const result = clean_download_name(rel);
        // A refused name holds an error and no path, so the checks below must be skipped.
        if (!cleaned) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), "the file needs a name");
            continue;
        }
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(result->string(), *cleaned);
        // Joining a folder with an absolute path drops the folder, so an absolute result would
        // escape the download root.
        EXPECT_TRUE(result->is_relative());
    }
}

// Names the web view proposes take the same way out.
TEST(FreeName, NamesAreMadeWithoutBidirectionalControls) {
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
    // 'f' and 'd' of "fdp" would join \xAE. U+202E makes the rest display reversed, so this .exe
    // would look like a name ending in "pdf".
    std::filesystem::path const target{"/d/report\xE2\x80\xAE"
                                       "fdp.exe"};
    EXPECT_EQ(fitted_name(target, 255), "/d/reportfdp.exe");
    EXPECT_EQ(numbered_variant(target, 2), "/d/reportfdp 2.exe");
    // U+202A, U+202D, U+2067 and U+2068 go, while the two bytes at the end, a sequence cut short,
    // stay as they are.
    EXPECT_EQ(without_bidi_controls("\xE2\x80\xAA\xE2\x80\xAD\xE2\x81\xA7\xE2\x81\xA8"
                                    "a\xE2\x80"),
              "a\xE2\x80");
}

// Points HOME, XDG_CONFIG_HOME and TMPDIR into a temporary folder for the test's life.
class DownloadRootTest : public ::testing::Test {
protected:
    DownloadRootTest() {
        for (char const* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
            char const* value = std::getenv(name);
            // Copied before anything is set, since setenv may invalidate what getenv returned.
            // Nothing stands for a variable that was unset, which differs from an empty one.
            saved_.emplace_back(name, value ? std::optional<std::string>{value} : std::nullopt);
        }
        // No Downloads folder is made here; a test that wants that step of the fallback creates
        // it.
        std::filesystem::create_directories(home() / ".config");
        std::filesystem::create_directories(tmp());
        ::setenv("HOME", home().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("TMPDIR", tmp().c_str(), 1);
    }
    // Runs after a failed assertion too, so later tests in the process find the old environment.
    ~DownloadRootTest() override {
        for (auto const& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

    std::filesystem::path home() const { return dir_.path() / "home"; }
    std::filesystem::path tmp() const { return dir_.path() / "tmp"; }
    std::filesystem::path app_data() const { return dir_.path() / "data"; }

    void write(std::filesystem::path const& file, std::string_view text) {
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the lookup reads it. An existing file is replaced, which lets the loops below reuse one
        // path.
        std::ofstream{file, std::ios::binary} << text;
    }
    // Takes the raw file text, so that tests can also store broken JSON.
    void set_download_dir(std::string_view json) { write(app_data() / "state.json", json); }
    std::string answer() { return vn_download_root(app_data())->body; }

    testing::TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DownloadRootTest, FallsBackFromTheSettingToDownloadsToTheTemporaryFolder) {
    EXPECT_EQ(download_root(app_data()), tmp()); // no user-dirs file, no ~/Downloads

    std::filesystem::create_directories(home() / "Downloads");
    EXPECT_EQ(download_root(app_data()), home() / "Downloads");

    std::filesystem::create_directories(home() / "Télé chargements");
    // ~/Downloads still exists, so this shows that the user-dirs entry goes before it. Of the two
    // download lines the later gives the folder, and its space and accents survive.
    write(home() / ".config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                             "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                             "XDG_DOWNLOAD_DIR=\"$HOME/T\\\"x\"\n"
                                             "XDG_DOWNLOAD_DIR=\"$HOME/Télé chargements\"\n");
    EXPECT_EQ(download_root(app_data()), home() / "Télé chargements");

    std::filesystem::path const chosen = home() / "chosen";
    std::filesystem::create_directories(chosen);
    set_download_dir(R"({"downloadDir":")" + chosen.string() + "\"}");
    EXPECT_EQ(download_root(app_data()), chosen);
    EXPECT_EQ(answer(), testing::quoted(chosen.string()));

    // The folder going away takes effect at the next use.
    std::filesystem::remove(chosen);
    // The setting still names the removed folder; the lookup moves on to the user-dirs entry, not
    // straight to ~/Downloads.
    EXPECT_EQ(download_root(app_data()), home() / "Télé chargements");
}

TEST_F(DownloadRootTest, UnusableSettingsArePassedOver) {
    std::filesystem::create_directories(home() / "Downloads");
    write(dir_.path() / "a-file", "x");
    // In turn: a plain file, a missing folder, an empty string, a number, and text that isn't
    // JSON.
    for (std::string const& store : {R"({"downloadDir":")" + (dir_.path() / "a-file").string() + "\"}",
                                     R"({"downloadDir":")" + (dir_.path() / "missing").string() + "\"}",
                                     std::string{R"({"downloadDir":""})"},
                                     std::string{R"({"downloadDir":7})"}, std::string{"not json"}}) {
        SCOPED_TRACE(store);
        set_download_dir(store);
        EXPECT_EQ(answer(), testing::quoted((home() / "Downloads").string()));
    }
}

// The page may choose the folder: one from which a file would run at the next login, or any other
// outside the user's own visible folders, is passed over like one that doesn't exist.
TEST_F(DownloadRootTest, FoldersOutsideTheHomeOrInItsHiddenFoldersArePassedOver) {
    std::filesystem::create_directories(home() / "Downloads");
    // The folders really exist, so a refusal below can't come from a missing folder.
    for (char const* folder : {".config/autostart", ".local/bin", ".ssh", "Videos/.cache/x", "Videos"})
        std::filesystem::create_directories(home() / folder);
    // "Settings/autostart" looks visible but resolves to ".config/autostart", so judging the path
    // as written would let it through.
    std::filesystem::create_directory_symlink(home() / ".config", home() / "Settings");
    std::filesystem::create_directory_symlink(home(), dir_.path() / "home-link");
    std::filesystem::create_directories(tmp());
    struct Case {
        std::string chosen;
        bool used;
    };
    Case const cases[] = {
        {(home() / ".config/autostart").string(), false},
        {(home() / ".local/bin").string(), false},
        {(home() / ".ssh").string(), false},
        {(home() / "Videos/.cache/x").string(), false},
        {(home() / "Videos/../.config/autostart").string(), false},
        {(home() / "Settings/autostart").string(), false},  // a link into a hidden folder
        {(dir_.path() / "home-link/.ssh").string(), false}, // the home by another name
        {tmp().string(), false},                            // outside the home
        {"/etc", false},
        {"/", false},
        {(home() / "Videos").string(), true},
        {(home() / "Videos/../Videos").string(), true},
        {(dir_.path() / "home-link/Videos").string(), true},
        {home().string(), true},
    };
    for (auto const& [chosen, used] : cases) {
        SCOPED_TRACE(chosen);
        set_download_dir(core::Json{{"downloadDir", chosen}}.dump());
        // An accepted folder comes back as it was written, not resolved: "Videos/../Videos" stays
        // that, because paths compare part by part.
        EXPECT_EQ(download_root(app_data()), used ? std::filesystem::path{chosen} : home() / "Downloads");
    }
}

TEST_F(DownloadRootTest, UserDirsEntriesThatNameNoFolderAreIgnored) {
    std::filesystem::create_directories(home() / "Downloads");
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    // A relative path, $HOME without a slash after it, a quote never closed, and a value without
    // quotes.
    for (std::string_view line : {"XDG_DOWNLOAD_DIR=\"relative/dl\"", "XDG_DOWNLOAD_DIR=\"$HOMEdl\"",
                                  "XDG_DOWNLOAD_DIR=\"$HOME/unclosed", "XDG_DOWNLOAD_DIR=$HOME/bare"}) {
        SCOPED_TRACE(line);
        write(dir_.path() / "config/user-dirs.dirs", line);
        EXPECT_EQ(download_root(app_data()), home() / "Downloads");
    }
    // Spaces around the key and '=' are allowed. The test doesn't create /srv/dl, and it lies
    // outside the home, yet it is used: the limits on the setting don't apply to this entry.
    write(dir_.path() / "config/user-dirs.dirs", "  XDG_DOWNLOAD_DIR = \"/srv/dl\"");
    EXPECT_EQ(download_root(app_data()), "/srv/dl");
}

TEST_F(DownloadRootTest, PathsThatAreNotUtf8AnswerWithReplacementCharacters) {
    std::filesystem::path const odd_home = dir_.path() / "h\xFF";
    std::filesystem::create_directories(odd_home / "Downloads");
    ::setenv("HOME", odd_home.c_str(), 1);
    // The byte 0xFF can't occur in UTF-8, which JSON text needs, so the answer carries U+FFFD (EF
    // BF BD) in its place.
    EXPECT_EQ(answer(), testing::quoted((dir_.path() / "h\xEF\xBF\xBD/Downloads").string()));
}

} // namespace
} // namespace varnello::transfer
