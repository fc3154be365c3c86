/*
 * Calls the media commands directly, without a driver, first with no server or an unbound one and
 * then with a started server. It checks that a path is registered by its exact text, that the same
 * text gets the same link again, and that a folder, a missing file or an empty path gets none.
 */
#include "media/media_commands.hpp"

#include "core/runtime.hpp"
#include "media/media_server.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

namespace varnello::media {
namespace {

// Brings success and failure into one string, so that a test can compare either with a plain
// literal.
std::string text_of(core::Result<core::Answer> const& answer) {
    return answer ? core::parse_json(answer->body)->get<std::string>() : "error: " + answer.error().text();
}

TEST(MediaCommands, RefuseUntilTheServerIsUp) {
    EXPECT_EQ(text_of(vn_media_base(nullptr)), "");
    EXPECT_EQ(text_of(vn_media_url(nullptr, "/no/such/file")), "error: the media server isn't up yet");
    MediaServer unbound{{}};
    EXPECT_EQ(text_of(vn_media_base(&unbound)), "");
    EXPECT_EQ(text_of(vn_media_url(&unbound, "/no/such/file")), "error: the media server isn't up yet");
}

TEST(MediaCommands, RegisterEachPathTextOnce) {
    testing::TempDir dir;
    testing::RecordingHost host;
    core::Runtime runtime{{}, [](std::function<void()> job) { job(); }};
    auto server = start_media_server(runtime, host, {"https://site.example", {}});
    std::string const base = text_of(vn_media_base(server.get()));
    ASSERT_TRUE(std::regex_match(base, std::regex{R"(https://127\.0\.0\.1:\d+/[0-9a-f]{32}/)"})) << base;

    std::ofstream{dir.path() / "a.mp4"} << "x";
    std::string const path = (dir.path() / "a.mp4").string();
    std::string const url = text_of(vn_media_url(server.get(), path));
    // The dots of the base are escaped before it becomes part of the pattern; unescaped they would
    // match any character.
    EXPECT_TRUE(std::regex_match(
        url, std::regex{std::regex_replace(base, std::regex{R"([.])"}, R"(\.)") + "f/[0-9a-f]{32}"}))
        << url;
    EXPECT_EQ(text_of(vn_media_url(server.get(), path)), url);
    // The same file, but the "/./" makes the text differ, so it gets an id of its own, and
    // file_path gives back this spelling.
    std::string const other_spelling = (dir.path() / "." / "a.mp4").string();
    std::string const second = text_of(vn_media_url(server.get(), other_spelling));
    EXPECT_NE(second, url);
    EXPECT_EQ(server->file_path(second.substr(second.rfind('/') + 1)), other_spelling);

    EXPECT_EQ(text_of(vn_media_url(server.get(), dir.path().string())), "error: that file isn't there");
    EXPECT_EQ(text_of(vn_media_url(server.get(), path + "x")), "error: that file isn't there");
    // A NUL would end the path early in a C call and find the existing a.mp4; the whole text must
    // count.
    EXPECT_EQ(text_of(vn_media_url(server.get(), path + std::string(1, '\0') + "x")),
              "error: that file isn't there");
    EXPECT_EQ(text_of(vn_media_url(server.get(), "")), "error: that file isn't there");
}

} // namespace
} // namespace varnello::media
