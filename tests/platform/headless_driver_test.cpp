/*
 * Starts the built headless executable as a child process, feeds it a script of JSON lines and
 * checks the lines it prints. The fixture's run() does this for a whole script at once, requires
 * exit code 0 and takes off the opening tray line, so the tests compare only what came after it.
 * Tests that rely on the order of answers compare vectors; those that must not rely on it put the
 * lines into a set first. The last test calls the executable without the fixture, because a
 * refused option gives neither a tray line nor exit code 0.
 */
#include "support/child_process.hpp"
#include "support/storage_server.hpp"
#include "support/temp_dir.hpp"

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/md5.hpp"

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace varnello {
namespace {

// Runs the driver on the given request lines with its own data folder; answers by request id.
class HeadlessDriverTest : public ::testing::Test {
protected:
    // Ends each request with a newline itself, so a request that held a newline of its own would
    // reach the driver as two lines.
    std::vector<std::string> run(std::vector<std::string_view> const& lines) {
        std::string input;
        for (auto line : lines)
            input.append(line).append("\n");
        auto result =
            testing::run_child({VARNELLO_HEADLESS_BIN}, input, {"XDG_DATA_HOME=" + dir_.path().string()});
        EXPECT_EQ(result.exit_code, 0);
        std::vector<std::string> out;
        std::istringstream stream{result.out};
        for (std::string line; std::getline(stream, line);)
            out.push_back(line);
        // Every run starts by building the tray; the tests below look at what follows.
        if (out.empty() || out.front() != TrayLine) {
            // ADD_FAILURE records the failure and lets the function return a value, which the
            // fatal ASSERT macros can't do here. The lines go back unstripped, so the caller's own
            // checks still run on what was printed.
            ADD_FAILURE() << "the run did not start with the tray";
            return out;
        }
        out.erase(out.begin());
        return out;
    }

    static constexpr std::string_view TrayLine =
        R"({"host":"tray","id":"app.varnello.desktop","tooltip":"Varnello","menu":[{"id":"open","text":"Open Varnello"},)"
        R"({"id":"about","text":"About Varnello"},{"id":"quit","text":"Quit Varnello"}]})";

    // Lives as long as the test, so a test can open what the driver stored after run() has
    // returned, as RunsAScriptedSession does.
    testing::TempDir dir_;
    // Owns the probe requests of NoLineStopsTheDriver, since run() takes views and something must
    // keep their text alive.
    std::vector<std::string> probes_;
};

// A piece upload and a byte read through the executable: arguments from JSON text, the task runtime
// and the shared HTTP client, and the raw answer's line.
TEST_F(HeadlessDriverTest, SendsAPieceAndReadsBytes) {
    testing::StorageServer server;
    auto const file = dir_.path() / "clip.mxf";
    std::ofstream{file, std::ios::binary} << "0123456789abcdef";
    // The escapes and the unsorted parameters must reach the server exactly as written. A client
    // that decoded %2F or sorted the query would fail the target check below.
    std::string const target = "/bucket/clip.mxf?X-Sig=a%2Fb%3D&part=2&A=1";
    core::Json const put = {{"id", 1},
                            {"cmd", "vn_put"},
                            {"args",
                             {{"key", "piece-2"},
                              {"path", file.string()},
                              {"offset", 4},
                              {"len", 8},
                              {"url", server.url(target)},
                              {"headers", {{"Content-Type", "application/octet-stream"}}}}}};
    core::Json const read = {
        {"id", 2}, {"cmd", "vn_read"}, {"args", {{"path", file.string()}, {"offset", 10}, {"len", 100}}}};
    auto const out = run({core::to_text(put), core::to_text(read)});

    // Offset 4 and length 8 cut "456789ab" out of the sixteen bytes. The read at offset 10 asks
    // for 100 bytes but gets the six that are left, "abcdef", which is YWJjZGVm in base64.
    std::string const md5 = core::md5_hex(std::string_view{"456789ab"});
    std::set<std::string> const lines(out.begin(), out.end());
    // A set, because the upload and the read may finish in either order. The etag keeps its
    // quotation marks as part of the value, so they appear escaped, while the md5 is bare hex.
    EXPECT_EQ(lines, (std::set<std::string>{R"({"id":1,"ok":{"status":200,"etag":"\")" + md5 +
                                                R"(\"","md5":")" + md5 + R"(","body":""}})",
                                            R"({"id":2,"bytes":"YWJjZGVm"})"}));
    auto const seen = server.requests();
    // Fatal, because the checks below index the first request. One request also means that the
    // piece was sent once only.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].target, target);
    EXPECT_EQ(seen[0].body, "456789ab");
}

// A read long enough to be answered as an open file range still comes whole, from its offset, and a
// range past the end is clamped to it.
TEST_F(HeadlessDriverTest, ReadsLargeRangesWhole) {
    std::string bytes(3 * 1024 * 1024 + 5, '\0');
    // The product alone repeats after 256 bytes; adding i / 253 shifts the pattern, so that bytes
    // taken from a wrong offset show up. Byte 0 is 0, for example, while byte 256 is 1.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 253) & 0xff);
    auto const file = dir_.path() / "big.bin";
    std::ofstream{file, std::ios::binary} << bytes;
    auto const read = [&](int id, std::uint64_t offset, std::uint64_t len) {
        return core::to_text(
            core::Json{{"id", id},
                       {"cmd", "vn_read"},
                       {"args", {{"path", file.string()}, {"offset", offset}, {"len", len}}}});
    };
    // The first read starts at an odd offset and asks for 2097153 bytes, all inside the file. The
    // second starts at 2097152 and asks for 64 MiB, of which the file of 3145733 bytes has only
    // 1048581 left.
    auto const out = run({read(1, 3, 2 * 1024 * 1024 + 1), read(2, 2 * 1024 * 1024, 64 * 1024 * 1024)});
    std::set<std::string> const lines(out.begin(), out.end());
    EXPECT_EQ(lines,
              (std::set<std::string>{
                  R"({"id":1,"bytes":")" + core::base64_encode(bytes.substr(3, 2 * 1024 * 1024 + 1)) + "\"}",
                  R"({"id":2,"bytes":")" + core::base64_encode(bytes.substr(2 * 1024 * 1024)) + "\"}"}));
}

TEST_F(HeadlessDriverTest, RunsAScriptedSession) {
    auto const out = run({
        R"({"id":1,"cmd":"vn_version","args":{}})",
        R"({"id":"two","cmd":"vn_store_set","args":{"key":"picks","value":{"b":[{"z":1,"y":2}],"a":1}}})",
        R"({"id":3,"cmd":"vn_store_get","args":{"key":"picks"}})",
        R"({"id":4,"cmd":"vn_nope"})",
        R"({"id":5,"cmd":"vn_store_get","args":{"key":true}})",
        R"({"id":6,"cmd":"vn_store_set","args":{"key":"theme","value":"dark"}})",
    });
    // The order counts here: the host's set_theme line comes before the answer to the call that
    // caused it. Ids come back with their own type, number or text, and stored objects come back
    // with their keys sorted, so "b" before "a" in the request is "a" before "b" here.
    std::vector<std::string> const expected{
        R"({"id":1,"ok":"0.3.5"})",
        R"({"id":"two","ok":null})",
        R"({"id":3,"ok":{"a":1,"b":[{"y":2,"z":1}]}})",
        R"({"id":4,"err":"Command vn_nope not found"})",
        R"({"id":5,"err":"invalid args `key` for command `vn_store_get`: invalid type: boolean `true`, expected a string"})",
        R"({"host":"set_theme","theme":"dark"})",
        R"({"id":6,"ok":null})",
    };
    EXPECT_EQ(out, expected);

    // Read after the driver has ended, so this checks what reached the disk and not what the
    // process held in memory. Both keys share one object on a single line, which is why one
    // getline is enough.
    std::ifstream store{dir_.path() / "app.varnello.desktop" / "state.json"};
    std::string text;
    std::getline(store, text);
    EXPECT_EQ(text, R"({"picks":{"a":1,"b":[{"y":2,"z":1}]},"theme":"dark"})");
}

TEST_F(HeadlessDriverTest, AnswersAboutWithRealComponents) {
    auto const out = run({R"({"id":1,"cmd":"vn_about"})"});
    ASSERT_EQ(out.size(), 1u);
    // OrderedJson is used so that begin() below gives the key printed first; an object that sorts
    // its keys couldn't show that.
    auto const line = core::OrderedJson::parse(out[0]);
    auto const& about = line["ok"];
    EXPECT_EQ(about.begin().key(), "libraries");
    EXPECT_EQ(about["version"], "0.3.5");
    bool has_asio = false;
    for (auto const& component : about["libraries"])
        has_asio = has_asio || component["n"] == "asio";
    EXPECT_TRUE(has_asio);
}

TEST_F(HeadlessDriverTest, MalformedLinesGetAnErrorAndTheDriverGoesOn) {
    auto const out = run({
        "not json",
        "",
        "[1,2]",
        R"({"id":7})",
        R"({"id":8,"cmd":5})",
        R"({"id":9,"cmd":"vn_version","args":[1]})",
        R"({"dialog":3,"cancel":true})",
        R"({"dialog":"x"})",
        R"({"tray":5})",
        R"({"id":10,"cmd":"vn_version","args":null})",
    });
    // Ten lines go in and nine answers come out, because the empty line gets none; from there on
    // each answer's index is one less than its request's. An error carries the request's id if it
    // had one and null if not, while dialog and tray errors repeat their own key instead.
    ASSERT_EQ(out.size(), 9u);
    // Only the start is compared, since the parser's own words follow the colon.
    EXPECT_TRUE(out[0].starts_with(R"({"id":null,"err":"request is not JSON: )")) << out[0];
    EXPECT_EQ(out[1], R"({"id":null,"err":"request is not a JSON object"})");
    EXPECT_EQ(out[2], R"({"id":7,"err":"request has no \"cmd\" text"})");
    EXPECT_EQ(out[3], R"({"id":8,"err":"request has no \"cmd\" text"})");
    EXPECT_EQ(out[4], R"({"id":9,"err":"request \"args\" is not a JSON object"})");
    EXPECT_EQ(out[5], R"({"dialog":3,"err":"no such dialog is open"})");
    EXPECT_EQ(out[6], R"({"dialog":"x","err":"a dialog answer needs \"path\" text or \"cancel\": true"})");
    EXPECT_EQ(out[7], R"({"tray":5,"err":"a tray choice needs a menu item id text"})");
    // Null args count as no args, unlike the array sent with id 9, which is refused.
    EXPECT_EQ(out[8], R"({"id":10,"ok":"0.3.5"})");
}

// Every hostile line is followed by a probe; each probe must be answered and the driver must end
// normally, whatever came before.
TEST_F(HeadlessDriverTest, NoLineStopsTheDriver) {
    // Far past the depth of 512 that the driver accepts. A parser that recursed without a limit
    // could run out of stack on these two.
    std::string const deep_arrays(90000, '[');
    std::string deep_objects;
    for (int i = 0; i < 60000; ++i)
        deep_objects += R"({"a":)";
    // 4 MiB of text, used twice in one request below, so that a single line exceeds 8 MiB.
    std::string const huge(4 << 20, 'x');
    // The entry with the NUL byte gives its length because the text would otherwise end at the
    // NUL: 27 bytes of valid JSON, the NUL and four more make 32.
    std::vector<std::string> hostile = {
        R"({"id":1,"cmd":"vn_version","args":{"x":1e999}})",
        R"({"id":1,"cmd":"vn_version","args":{"x":-1e400}})",
        R"({"id":)" + deep_arrays,
        R"({"id":1,"cmd":"vn_store_set","args":{"key":"k","value":)" + deep_objects,
        R"({"id":1,"cmd":"vn_version","args":)" + deep_arrays,
        R"({"dialog":1,"cancel":"yes"})",
        R"({"dialog":1,"cancel":1})",
        R"({"dialog":1,"cancel":null})",
        R"({"dialog":1,"path":5})",
        R"({"tray":{"a":[1]}})",
        std::string{"{\"id\":1,\"cmd\":\"vn_version\"}\0junk", 32},
        "\xff\xfe\x00\x01garbage\x80",
        R"({"id":")" + huge + R"(","cmd":"vn_store_get","args":{"key":")" + huge + R"("}})",
        R"({"id":1,"cmd":"vn_store_get","args":{"key":"k","extra":)" + std::string(510, '[') +
            std::string(510, ']') + "}}", // exactly at the depth limit
    };
    // A few hundred random lines made of JSON's own characters, so that many get far into parsing.
    std::mt19937 random{20261215};
    // The generator's fixed seed and the plain remainder give the same lines in each run, so a
    // failure can be repeated. The standard's distributions may differ from one library to
    // another.
    std::string_view const alphabet = R"({}[]:,"0123456789-+.eE\ntrufalsidcmdvnxyz )";
    for (int i = 0; i < 300; ++i) {
        // Odd lines break off where the id's value belongs, even ones inside the args of an
        // otherwise good call, so the noise meets the parser in two different states.
        std::string line = i % 2 ? R"({"id":)" : R"({"id":1,"cmd":"vn_version","args":{)";
        int const length = static_cast<int>(random() % 200);
        for (int j = 0; j < length; ++j)
            line += alphabet[random() % alphabet.size()];
        hostile.push_back(std::move(line));
    }

    std::vector<std::string_view> lines;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        lines.push_back(hostile[i]);
        probes_.push_back(R"({"id":"probe)" + std::to_string(i) + R"(","cmd":"vn_version"})");
    }
    // The views of the probes are taken only now that probes_ has stopped growing. A push_back
    // that reallocates can move the strings' characters and leave earlier views dangling.
    std::vector<std::string_view> input;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        input.push_back(lines[i]);
        input.push_back(probes_[i]);
    }
    auto const out = run(input);
    // Many of the lines get the same error text, which the set folds into one, and the probes can
    // be looked up wherever their answers came.
    std::set<std::string> answered(out.begin(), out.end());
    for (std::size_t i = 0; i < hostile.size(); ++i)
        EXPECT_TRUE(answered.contains(R"({"id":"probe)" + std::to_string(i) + R"(","ok":"0.3.5"})"))
            << "no answer after line " << i << ": " << hostile[i].substr(0, 80);
    EXPECT_TRUE(
        answered.contains(R"({"id":null,"err":"request is not JSON: nesting deeper than 512 levels"})"));
    EXPECT_TRUE(
        answered.contains(R"({"dialog":1,"err":"a dialog answer needs \"path\" text or \"cancel\": true"})"));
    // The request object, its args object and 510 arrays make exactly 512 levels. The answer is
    // null because nothing was stored under "k": the one line that tries to is nested too deeply
    // to parse.
    EXPECT_TRUE(answered.contains(R"({"id":1,"ok":null})")); // the call at the depth limit is served
    bool overflow_named = false;
    for (auto const& line : out)
        overflow_named = overflow_named || line.find("number overflow") != std::string::npos;
    EXPECT_TRUE(overflow_named);
}

TEST_F(HeadlessDriverTest, TrayChoicesFollowTheBusyReport) {
    auto const out = run({
        R"({"id":1,"cmd":"vn_busy","args":{"on":true,"title":"Sending 3 files"}})",
        R"({"tray":"quit"})",
        R"({"id":2,"cmd":"vn_busy","args":{"on":false,"title":""}})",
        R"({"tray":"about"})",
        R"({"tray":"quit"})",
        R"({"id":3,"cmd":"vn_busy","args":{"on":"yes","title":""}})",
        R"({"id":4,"cmd":"vn_menu_state","args":{"state":{"x":true}}})",
        R"({"id":5,"cmd":"vn_take_opened"})",
    });
    // The same "quit" has two outcomes: while busy it shows the window and asks the page, and once
    // the busy report is off it prints the exit line. That line doesn't end this driver, since ids
    // 3 to 5 are still answered after it. Turning busy off clears the title to null and brings
    // back the plain tooltip.
    std::vector<std::string> const expected{
        R"({"host":"tray_title","text":"Sending 3 files"})",
        R"({"host":"tray_tooltip","text":"Varnello — Sending 3 files"})",
        R"({"id":1,"ok":null})",
        R"({"host":"show_main_window"})",
        R"({"event":"vn-quit-asked","payload":null})",
        R"({"host":"tray_title","text":null})",
        R"({"host":"tray_tooltip","text":"Varnello"})",
        R"({"id":2,"ok":null})",
        R"({"host":"show_main_window"})",
        R"({"event":"vn-about","payload":null})",
        R"({"host":"exit","code":0})",
        R"({"id":3,"err":"invalid args `on` for command `vn_busy`: invalid type: string \"yes\", expected a boolean"})",
        R"({"id":4,"ok":null})",
        R"({"id":5,"ok":[]})",
    };
    EXPECT_EQ(out, expected);
}

TEST(HeadlessDriver, RefusesUnknownOptions) {
    // An unknown option is refused before anything is printed, so not even the tray line may
    // appear on standard output.
    auto const result = testing::run_child({VARNELLO_HEADLESS_BIN, "--bogus"}, "");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
}

} // namespace
} // namespace varnello
