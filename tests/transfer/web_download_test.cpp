#include "transfer/web_download.hpp"

#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"
#include "transfer/free_name.hpp"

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

class WebDownloadTest : public ::testing::Test {
protected:
    std::filesystem::path root() const { return dir_.path() / "Downloads"; }
    void make(std::string_view name) {
        std::filesystem::create_directories(root());
        std::ofstream{root() / name} << "x";
    }

    testing::TempDir dir_;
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
        EXPECT_EQ(web_download_destination(root(), url, proposed), root() / name);
    }
}

TEST_F(WebDownloadTest, StartAndEndTellThePage) {
    make("report.pdf");
    std::filesystem::create_directories(dir_.path() / "data");
    std::ofstream{dir_.path() / "data/state.json"} << R"({"downloadDir":")" << root().string() << "\"}";

    std::string const path =
        web_download_started(dir_.path() / "data", host_, "https://varnello.app/r", "report.pdf");
    EXPECT_EQ(path, (root() / "report 2.pdf").string());
    web_download_finished(host_, "https://varnello.app/r", true, path);
    web_download_finished(host_, "https://varnello.app/r", false, std::nullopt);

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
