/*
 * Checks how the program's arguments are read into either options to run with or an exit carrying
 * a status and text. read_launch_options returns a variant of the two, and each test takes out the
 * alternative it expects. The developer flag decides whether options such as --site-origin and
 * --automation are recognised. Files, links and unknown options stay in args for later use, while
 * recognised options are taken out.
 */
#include "shell/launch_options.hpp"

#include "core/build_config.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnello::shell {
namespace {

std::variant<LaunchOptions, LaunchExit> read(std::vector<std::string> args, bool developer = true) {
    // The reader expects the program's name first, as in argv, so the tests leave it out and it is
    // added here.
    args.insert(args.begin(), "varnello");
    return read_launch_options(args, developer);
}

TEST(LaunchOptions, FilesAndLinksPassAsTheyAre) {
    auto const read_back = read({"/clips/A001.mxf", "varnello://t/abc", "-", "--", "--not-an-option"});
    auto const& options = std::get<LaunchOptions>(read_back);
    // "--" itself is dropped, and what follows it is passed on even when it looks like an option.
    // A lone "-" is kept like a file name.
    EXPECT_EQ(options.args, (std::vector<std::string>{"varnello", "/clips/A001.mxf", "varnello://t/abc", "-",
                                                      "--not-an-option"}));
    EXPECT_FALSE(options.site_origin);
    EXPECT_FALSE(options.automation);
}

TEST(LaunchOptions, UnknownOptionsAreNotedAndStillHandedOn) {
    struct Case {
        std::vector<std::string> args;
        bool developer;
        std::vector<std::string> unknown;
    };
    // Outside a developer's run, --site-origin is unknown like any other option. Its value isn't
    // consumed or reported, since it doesn't begin with a dash.
    Case const cases[] = {
        {{"--bogus-option"}, true, {"--bogus-option"}},
        {{"/a.mxf", "-x", "--"}, true, {"-x"}},
        {{"--site-origin", "https://localhost:5173", "/a.mxf"}, false, {"--site-origin"}},
        {{"--automation"}, false, {"--automation"}},
        {{"--automation"}, true, {}},
    };
    for (Case const& c : cases) {
        auto const result = read(c.args, c.developer);
        auto const& options = std::get<LaunchOptions>(result);
        EXPECT_EQ(options.unknown, c.unknown) << c.args.front();
        for (std::string const& option : c.unknown)
            EXPECT_NE(std::ranges::find(options.args, option), options.args.end()) << option;
    }
    std::string const said = unknown_option_text("--bogus-option");
    EXPECT_TRUE(said.starts_with("varnello: unknown option --bogus-option\nUsage: varnello")) << said;
    EXPECT_NE(said.find("varnello --help"), std::string::npos);
}

TEST(LaunchOptions, ADeveloperOptionWithoutItsValueOrAWrongOneEndsWithStatus2) {
    struct Case {
        std::vector<std::string> args;
        std::string_view says;
    };
    // An origin is scheme, host and port only, so "/app" at the end is refused. A start path may
    // not begin with two slashes, because a URL reference of that form names another host.
    Case const cases[] = {
        {{"--site-origin"}, "--site-origin needs a value"},
        {{"--site-origin", "file:///tmp"}, "takes an http or https origin"},
        {{"--site-origin", "https://localhost:5173/app"}, "takes an http or https origin"},
        {{"--start-path", "app"}, "starts with one /"},
        {{"--start-path", "//evil.example/"}, "starts with one /"},
    };
    for (Case const& c : cases) {
        auto const result = read(c.args);
        auto const* exit = std::get_if<LaunchExit>(&result);
        // get_if gives null when the arguments were accepted, so the test has to stop before
        // reading through the pointer.
        ASSERT_NE(exit, nullptr) << c.args.front();
        EXPECT_EQ(exit->status, 2);
        EXPECT_TRUE(exit->out.empty());
        EXPECT_NE(exit->err.find(c.says), std::string::npos) << exit->err;
        EXPECT_NE(exit->err.find("Usage: varnello"), std::string::npos);
    }
}

TEST(LaunchOptions, HelpAndVersionAnswerOnStandardOutput) {
    // Help is answered even with a file named before it. std::get throws if the reader returned
    // options instead, which fails the test.
    auto const help = std::get<LaunchExit>(read({"/a.mxf", "--help"}));
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--start-path PATH"), std::string::npos);
    auto const version = std::get<LaunchExit>(read({"--version"}, false));
    EXPECT_EQ(version.out, "Varnello " + std::string{core::Version} + "\n");
}

TEST(LaunchOptions, ADevelopersRunNamesItsSiteAndStart) {
    auto const result = read({"--site-origin", "https://localhost:5173/", "--start-path", "/?demo=1",
                              "--automation", "--update-origin", "http://127.0.0.1:9000", "/a.mxf"});
    auto const& options = std::get<LaunchOptions>(result);
    EXPECT_EQ(options.site_origin, "https://localhost:5173");
    EXPECT_EQ(options.start_path, "/?demo=1");
    EXPECT_EQ(options.update_origin, "http://127.0.0.1:9000");
    EXPECT_TRUE(options.automation);
    // The recognised options are gone together with their values; only the program's name and the
    // file remain.
    EXPECT_EQ(options.args, (std::vector<std::string>{"varnello", "/a.mxf"}));
}

} // namespace
} // namespace varnello::shell
