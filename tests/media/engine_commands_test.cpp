/*
 * Runs the headless driver as a child process, feeds it a batch of JSON commands on standard input
 * and compares each answer by its id. The preview folder is laid out beforehand and reaches the
 * child through its cache variable, so the drop commands work on real files. Afterwards the disk
 * is checked for what was removed and what had to stay. A second run asks only for the media
 * server's address.
 */
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace varnello {
namespace {

// The commands of this build without a media engine, through the headless driver.
TEST(EngineCommands, AnswerWithRefusalsProbesAndStops) {
    testing::TempDir dir;
    // Has to be the folder the child derives from the XDG_CACHE_HOME given below, or every drop
    // would be refused.
    auto const previews = dir.path() / "cache" / "app.varnello.desktop" / "send-proxies";
    std::filesystem::create_directories(previews / "sub");
    for (char const* name : {"a.mp4", "b.mp4", "c.MP4", "d.mp4", "sub/e.mp4", ".mp4"})
        std::ofstream{previews / name} << "x";
    // A folder with a fitting name, to show that the name alone is not enough for a drop.
    std::filesystem::create_directory(previews / "folder.mp4");
    std::ofstream{dir.path() / "elsewhere.mp4"} << "x";
    // The link lies outside the preview folder but leads into it: dropping it is accepted, because
    // the place it resolves to counts.
    std::filesystem::create_symlink(previews / "d.mp4", dir.path() / "link.mp4");
    // These paths are pasted into the JSON unescaped, which holds as long as the temporary path
    // has no quote or backslash.
    std::string const p = previews.string();
    std::string const file = (dir.path() / "elsewhere.mp4").string();
    std::string const folder = dir.path().string();

    // Both are fragments of a JSON line: the request is what follows "cmd": and the answer what
    // follows the id, each without the outer closing brace.
    struct Case {
        std::string request;
        std::string answer;
    };
    // Order matters for the drops: a.mp4 is removed by the first and so refused by the last. The
    // other rows show which check comes first: vn_peaks with n -1 fails on its argument before the
    // missing engine is mentioned, and vn_still on a folder says the file isn't there, not
    // engine_off.
    Case const cases[] = {
        {R"("vn_sound","args":{"path":"x","channel":1,"encode":true})",
         R"("err":"Reading the sound here comes to Linux in a later version.")"},
        {R"("vn_sound","args":{"path":"x","channel":"1"})",
         R"("err":"invalid args `channel` for command `vn_sound`: invalid type: string \"1\", expected u32")"},
        {R"("vn_still","args":{"path":""})", R"("bytes":"AA==")"},
        {R"("vn_still","args":{"path":")" + file + R"(","at":1.5})", R"("err":"engine_off")"},
        {R"("vn_still","args":{"path":")" + folder + R"("})", R"("err":"that file isn't there")"},
        {R"("vn_play_open","args":{"path":"x","audio":"a"})",
         R"("err":"this copy of the app has no media engine")"},
        {R"("vn_peaks","args":{"path":"x","n":3})", R"("err":"this copy of the app has no media engine")"},
        {R"("vn_peaks","args":{"path":"x","n":-1})",
         R"("err":"invalid args `n` for command `vn_peaks`: invalid value: integer `-1`, expected u32")"},
        {R"("vn_proxy_find","args":{"project":""})", R"("ok":{"engine":false})"},
        {R"("vn_proxy_find","args":{"project":"none","folder":null})", R"("ok":{"clips":[],"engine":false})"},
        {R"("vn_proxy_make","args":{"project":"p","n":0})", R"("err":"engine_off")"},
        {R"("vn_proxy_stop","args":{"project":"p","n":0})", R"("ok":false)"},
        {R"("vn_preview_make","args":{"path":"","key":""})", R"("ok":{"engine":false,"spec":"quick"})"},
        {R"("vn_preview_make","args":{"path":""})",
         R"("err":"invalid args `key` for command `vn_preview_make`: missing field `key`")"},
        {R"("vn_preview_make","args":{"path":")" + file + R"(","key":"k"})", R"("err":"engine_off")"},
        {R"("vn_preview_make","args":{"path":")" + folder + R"(","key":"k"})",
         R"("err":"that clip isn't where it was")"},
        {R"("vn_preview_make","args":{"path":"/no/such","key":"k"})",
         R"("err":"that clip isn't where it was")"},
        {R"("vn_preview_stop","args":{"key":"k"})", R"("ok":false)"},
        {R"("vn_preview_drop","args":{"path":")" + p + R"(/a.mp4"})", R"("ok":true)"},
        {R"("vn_preview_drop","args":{"path":")" + p + R"(/sub/../b.mp4"})", R"("ok":true)"},
        {R"("vn_preview_drop","args":{"path":")" + folder + R"(/link.mp4"})", R"("ok":true)"},
        {R"("vn_preview_drop","args":{"path":")" + p + R"(/c.MP4"})", R"("ok":false)"},
        {R"("vn_preview_drop","args":{"path":")" + p + R"(/.mp4"})", R"("ok":false)"},
        {R"("vn_preview_drop","args":{"path":")" + p + R"(/sub/e.mp4"})", R"("ok":false)"},
        {R"("vn_preview_drop","args":{"path":")" + p + R"(/folder.mp4"})", R"("ok":false)"},
        {R"("vn_preview_drop","args":{"path":")" + file + R"("})", R"("ok":false)"},
        {R"("vn_preview_drop","args":{"path":")" + p + R"(/a.mp4"})", R"("ok":false)"}, // gone now
        {R"("vn_transcribe_local","args":{"path":""})", R"("ok":{"engine":false})"},
        {R"("vn_transcribe_local","args":{"path":"x"})",
         R"("err":"Transcripts made on this computer are not in this build.")"},
        {R"("vn_transcribe_model","args":{"any":1})",
         R"("err":"Transcripts made on this computer are not in this build.")"},
        {R"("vn_transcribe_stop","args":{"path":"x"})", R"("ok":false)"},
    };
    std::string input;
    // The id is the row's index, which is how an answer finds its row again.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        input += R"({"id":)" + std::to_string(i) + R"(,"cmd":)" + cases[i].request + "}\n";
    // Both variables point into the temporary folder, so the child's cache and data for this batch
    // stay there.
    auto const result = testing::run_child({VARNELLO_HEADLESS_BIN}, input,
                                           {"XDG_CACHE_HOME=" + (dir.path() / "cache").string(),
                                            "XDG_DATA_HOME=" + (dir.path() / "data").string()});
    ASSERT_EQ(result.exit_code, 0);
    std::map<std::string, std::string> answers; // by id: the driver answers task commands out of order
    std::istringstream lines{result.out};
    for (std::string line; std::getline(lines, line);) {
        auto const comma = line.find(',');
        // Relies on the id coming first: {"id": is 6 characters long. In {"id":12,"ok":false} the
        // comma is at 8, so the key is "12", and the rest without its last brace is "ok":false.
        answers[line.substr(6, comma - 6)] = line.substr(comma + 1, line.size() - comma - 2);
    }
    // A missing answer reads as an empty string from the map, so it fails its own row and the
    // remaining rows are still compared.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(answers[std::to_string(i)], cases[i].answer) << cases[i].request;

    // The driver starts the media server before the first command.
    auto const base = testing::run_child({VARNELLO_HEADLESS_BIN}, R"({"id":1,"cmd":"vn_media_base"})"
                                                                  "\n");
    // Port and token are matched by shape, and the answer may follow other lines of output.
    EXPECT_TRUE(std::regex_search(
        base.out, std::regex{R"((^|\n)\{"id":1,"ok":"https://127\.0\.0\.1:\d+/[0-9a-f]{32}/"\}\n)"}))
        << base.out;

    // Dropped through link.mp4, so it is the link's target that has to be gone.
    EXPECT_FALSE(std::filesystem::exists(previews / "d.mp4"));
    // Each of these was refused above; a refusal must leave the entry on disk.
    for (char const* kept : {"c.MP4", ".mp4", "sub/e.mp4", "folder.mp4"})
        EXPECT_TRUE(std::filesystem::exists(previews / kept)) << kept;
    // Lies outside the preview folder, so the drop that named it must not have touched it.
    EXPECT_TRUE(std::filesystem::exists(file));
}

} // namespace
} // namespace varnello
