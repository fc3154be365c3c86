// The failure table the site's kit names codes from: its patterns match the texts the commands
// really answer, and the sources answer no text the table doesn't know.
#include "shell/command_spec.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnello::shell {
namespace {

TEST(FailureTable, PatternsMatchTheirVaryingPartsAndNothingElse) {
    struct Case {
        std::string_view pattern;
        std::string_view text;
        bool matches;
    };
    Case const cases[] = {
        {"cancelled", "cancelled", true},
        {"cancelled", "cancelled!", false},
        {"storage answered {STATUS}", "storage answered 404", true},
        {"storage answered {STATUS}", "storage answered", false},
        {"storage has {N} bytes for this file, not {SIZE}", "storage has 10 bytes for this file, not 5",
         true},
        {"storage has {N} bytes for this file, not {SIZE}", "storage has 10 bytes for that file, not 5",
         false},
        {"couldn't {x} {PATH}: {e}", "couldn't open /a: b: c: No such file (os error 2)", true},
        {"{PATH}: {e}", "no colon here", false},
        {"{anything}", "", true},
    };
    for (Case const& c : cases)
        EXPECT_EQ(fail_text_matches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
}

TEST(FailureTable, CodesAreNamesAndTheFallbacksAreNotListed) {
    std::regex const name{"[a-z]+(_[a-z]+)*"};
    for (CommandSpec const& command : command_specs())
        for (FailSpec const& fail : command.fails) {
            EXPECT_TRUE(std::regex_match(std::string{fail.code}, name)) << command.name << ": " << fail.code;
            EXPECT_NE(fail.code, InvalidArgsCode) << command.name;
            EXPECT_FALSE(fail.text.empty()) << command.name;
        }
}

std::string read_text(std::filesystem::path const& path) {
    std::ifstream in{path};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text before an entry's first varying part; empty for an entry that matches anything.
std::string_view fixed_start(std::string_view text) {
    return text.substr(0, text.find('{'));
}

// Texts the command sources build failures from: the first literal of each failure they make.
std::vector<std::string> literal_failures() {
    std::filesystem::path const src = std::filesystem::path{VARNELLO_SOURCE_DIR} / "src";
    std::vector<std::filesystem::path> files{src / "shell" / "commands.cpp",
                                             src / "media" / "media_commands.cpp",
                                             src / "media" / "engine_commands.cpp"};
    for (auto const* folder : {"transfer", "files"})
        for (auto const& entry : std::filesystem::directory_iterator{src / folder})
            if (entry.path().extension() == ".cpp")
                files.push_back(entry.path());
    std::regex const made{R"re(\b(?:failed|failure|fail|http|argument|os)\(\s*"((?:[^"\\]|\\.)*)")re"};
    std::vector<std::string> texts;
    for (auto const& file : files) {
        std::string const source = read_text(file);
        for (std::sregex_iterator it{source.begin(), source.end(), made}, end; it != end; ++it)
            texts.push_back(std::regex_replace((*it)[1].str(), std::regex{R"(\\(.))"}, "$1"));
    }
    return texts;
}

// Failures no command answers: those of the web view's own downloads, of files the program keeps for
// itself, and one the program can't reach (it always has an updater).
bool answered_by_no_command(std::string_view text) {
    for (std::string_view const known : {"no room for a name in ", "that is the file being kept",
                                         "updates are not set up", "a piece worker failed"})
        if (text == known)
            return true;
    return false;
}

TEST(FailureTable, EveryFailureTheCommandsMakeIsListed) {
    auto const texts = literal_failures();
    ASSERT_GT(texts.size(), 30u) << "the sources moved: " << VARNELLO_SOURCE_DIR;
    for (std::string const& text : texts) {
        if (answered_by_no_command(text))
            continue;
        bool listed = false;
        for (CommandSpec const& command : command_specs())
            for (FailSpec const& fail : command.fails) {
                auto const start = fixed_start(fail.text);
                bool const varies = start.size() != fail.text.size();
                if (!start.empty() && (start.starts_with(text) || (varies && text.starts_with(start))))
                    listed = true;
            }
        EXPECT_TRUE(listed) << '"' << text << "\" is answered but no command lists it";
    }
}

TEST(FailureTable, EveryListedTextIsOneTheSourcesMake) {
    auto const texts = literal_failures();
    std::string sources;
    for (auto const& entry :
         std::filesystem::recursive_directory_iterator{std::filesystem::path{VARNELLO_SOURCE_DIR} / "src"})
        if (entry.path().extension() == ".cpp" && entry.path().filename() != "command_spec.cpp")
            sources += read_text(entry.path());
    for (CommandSpec const& command : command_specs())
        for (FailSpec const& fail : command.fails) {
            auto const start = fixed_start(fail.text);
            if (start.empty())
                continue;
            // The text up to its first varying part, its first 40 characters (long texts are split over
            // lines in the sources) or its first character beyond ASCII (which the sources may escape).
            auto const ascii = std::ranges::find_if(start, [](char c) { return (c & 0x80) != 0; });
            auto const looked_for = start.substr(0, std::min<std::size_t>(40, ascii - start.begin()));
            EXPECT_NE(sources.find(looked_for), std::string::npos)
                << command.name << ": \"" << fail.text << "\" is made nowhere";
        }
}

} // namespace
} // namespace varnello::shell
