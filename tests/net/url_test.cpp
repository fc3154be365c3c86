/*
 * Tests the URL parser against the web platform test data and against hand-written and random
 * inputs. The data files are loaded as JSON after a repair of surrogate escapes, then each case is
 * parsed, compared and handed to a tally, which reports a failure unless the case is a listed
 * deviation. The later tests need no data files: they pin down error messages, the difference
 * between absent and empty parts, typed accessors, and that an href parses back to itself.
 */
#include "net/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace varnello::net {
namespace {

using nlohmann::json;

std::filesystem::path const wpt_dir = std::filesystem::path{VARNELLO_TESTDATA_DIR} / "wpt-url";

// Cases the installed ICU (Unicode 15.0 data) cannot pass; every other case is asserted.
struct Deviation {
    // Holds the name given to the tally, without ".json"; an entry with the full file name would
    // match nothing.
    char const* file;
    // Compared with the input after JSON decoding, byte for byte, so the ".ss" and ".SS" forms of
    // one name need an entry each.
    char const* input;
    char const* reason;
};
constexpr Deviation known_deviations[] = {
    {"IdnaTestV2",
     "\U00032931"
     "20.\u97F3.\uA866"
     "1.",
     "U+32931 is CJK Extension J (Unicode 17.0), unassigned for ICU 72"},
    {"IdnaTestV2",
     "\U00032B9A"
     "9\uA369\u17D3.ss",
     "U+32B9A is CJK Extension J (Unicode 17.0), unassigned for ICU 72"},
    {"IdnaTestV2",
     "\U00032B9A"
     "9\uA369\u17D3.SS",
     "U+32B9A is CJK Extension J (Unicode 17.0), unassigned for ICU 72"},
};

bool is_known_deviation(std::string_view file, std::string_view input) {
    for (auto const& deviation : known_deviations)
        if (file == deviation.file && input == deviation.input)
            return true;
    return false;
}

// JSON parsers refuse unpaired UTF-16 surrogate escapes, which two IDNA cases use. The URL API sees
// them as U+FFFD (a USVString), so they are read as that.
std::string replace_lone_surrogates(std::string text) {
    auto is_escape = [&](std::size_t i, char lo, char hi) {
        return i + 6 <= text.size() && text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] | 0x20) == 'd' &&
               (text[i + 3] | 0x20) >= lo && (text[i + 3] | 0x20) <= hi;
    };
    for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
        if (text[i] == '\\' && text[i + 1] == '\\') {
            ++i;
            continue;
        }
        bool const high = is_escape(i, '8', 'b');
        bool const low = is_escape(i, 'c', 'f');
        // A proper pair is kept. Adding 11 here and 1 in the loop header passes its 12 characters,
        // so the low half is not later seen as unpaired.
        if (high && is_escape(i + 6, 'c', 'f')) {
            i += 11;
        } else if (high || low) {
            // Six characters replace six, so the text keeps its length, and adding 5 plus the
            // loop's 1 lands just after the new escape.
            text.replace(i, 6, "\\ufffd");
            i += 5;
        }
    }
    return text;
}

// JSON text of a string that may hold invalid UTF-8, for failure messages.
std::string quoted(std::string_view text) {
    // With the replace handler a bad byte is written as U+FFFD; the default handler would throw
    // and lose the failure being reported.
    return json(std::string{text}).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Gives nullopt only when the file cannot be opened, which callers turn into a failed assertion.
// Malformed JSON throws from the parser instead.
std::optional<json> load(char const* name) {
    std::ifstream file{wpt_dir / name, std::ios::binary};
    if (!file)
        return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(replace_lone_surrogates(text.str()));
}

// Counts the cases of one data file and prints the totals on destruction, so they appear even when
// a test leaves early. Cases that are neither passed nor known deviations are test failures.
struct Tally {
    std::string name;
    int cases = 0;
    int passed = 0;
    int deviations = 0;

    void add(std::string_view file, std::string_view input, bool ok) {
        ++cases;
        // Success is looked at first, so a listed deviation that starts to pass, say with newer
        // ICU data, counts as passed and breaks nothing.
        if (ok) {
            ++passed;
        } else if (is_known_deviation(file, input)) {
            ++deviations;
        } else {
            ADD_FAILURE() << name << ": " << quoted(input);
        }
    }

    ~Tally() {
        std::cout << "wpt " << name << ": " << cases << " cases, " << passed << " passed, " << deviations
                  << " known deviations\n";
    }
};

// A base that fails to parse makes the whole case fail with the base's error, which is what a case
// marked as a failure expects. The "base" key must exist, if only as null, because operator[] on a
// const json does not allow a missing key.
core::Result<Url> parse_with_base(json const& test) {
    std::string const input = test["input"];
    if (test["base"].is_null())
        return parse_url(input);
    auto const base = parse_url(test["base"].get<std::string>());
    if (!base)
        return base;
    return parse_url(input, &*base);
}

TEST(UrlWpt, UrlTestData) {
    auto const data = load("urltestdata.json");
    ASSERT_TRUE(data) << "no WPT data at " << wpt_dir / "urltestdata.json";
    Tally tally{"urltestdata"};
    for (json const& test : *data) {
        // The array also holds plain strings, which are remarks between the cases.
        if (!test.is_object())
            continue;
        auto const url = parse_with_base(test);
        bool ok;
        if (test.value("failure", false)) {
            ok = !url.has_value();
        } else {
            ok = url.has_value();
            // Compares only the parts a case lists, as some leave out keys such as "origin". After
            // the first mismatch `ok` stays false and the remaining parts are skipped, so one
            // wrong case does not report each of its parts.
            auto check = [&](char const* key, std::string_view actual) {
                if (ok && test.contains(key) && test[key].get<std::string>() != actual) {
                    ok = false;
                    ADD_FAILURE() << test["input"] << " " << key << ": got " << quoted(actual)
                                  << ", expected " << test[key];
                }
            };
            if (url) {
                check("href", url->href());
                check("protocol", url->protocol());
                check("username", url->username());
                check("password", url->password());
                check("host", url->host());
                check("hostname", url->hostname());
                check("port", url->port());
                check("pathname", url->pathname());
                check("search", url->search());
                check("hash", url->hash());
                check("origin", url->origin());
            }
        }
        tally.add("urltestdata", test["input"].get<std::string>(), ok);
    }
}

// Both host data files are checked the way WPT does: as the host of "https://<input>/x".
void check_host_file(char const* file_name, char const* name) {
    // A failed ASSERT returns from this helper only, not from the test that called it; here
    // nothing follows the call. `name` also serves for the deviation lookup, so it must equal the
    // `file` of the entries meant for it.
    auto const data = load(file_name);
    ASSERT_TRUE(data) << "no WPT data at " << wpt_dir / file_name;
    Tally tally{name};
    for (json const& test : *data) {
        if (!test.is_object() || test["input"] == "")
            continue;
        std::string const input = test["input"];
        auto const url = parse_url("https://" + input + "/x");
        bool ok;
        // A null output marks an input that must be refused.
        if (test["output"].is_null()) {
            ok = !url.has_value();
        } else {
            std::string const output = test["output"];
            ok = url && url->host() == output && url->hostname() == output && url->pathname() == "/x" &&
                 url->href() == "https://" + output + "/x";
        }
        tally.add(name, input, ok);
    }
}

TEST(UrlWpt, ToAscii) {
    check_host_file("toascii.json", "toascii");
}

TEST(UrlWpt, IdnaTestV2) {
    check_host_file("IdnaTestV2.json", "IdnaTestV2");
}

TEST(UrlHost, ParsesHostsOfBothKinds) {
    EXPECT_EQ(parse_host("EXAMPLE.com"), "example.com");
    // The first part is hexadecimal 127, and the last part fills the three bytes left, giving
    // 0.0.1.
    EXPECT_EQ(parse_host("0x7f.1"), "127.0.0.1");
    EXPECT_EQ(parse_host("[0:0::1]"), "[::1]");
    // The literal is split because a hex escape takes in all the hex digits that follow, and the
    // "c" of "cher" is one.
    EXPECT_EQ(parse_host("b\xC3\xBC"
                         "cher.de"),
              "xn--bcher-kva.de");
    // With false the host is read by the rules for non-special schemes, which keep its case.
    EXPECT_EQ(parse_host("EXAMPLE.com", false), "EXAMPLE.com");
    EXPECT_EQ(parse_host("a b").error().text(), "invalid domain character");
}

TEST(Url, FailuresNameTheProblem) {
    // Several entries sit just past a limit: port 65536 is one above the largest, and 256 one
    // above what an IPv4 part may hold. The "sc" scheme is not special, so its bad host gets
    // another message than the space in an http host.
    struct Case {
        char const* input;
        char const* message;
    } const cases[] = {
        {"/relative", "relative URL without a base"},
        {"http://user@/", "empty host"},
        {"http://:80/", "empty host"},
        {"http://example.com:65536/", "invalid port number"},
        {"http://example.com:8a/", "invalid port number"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://[1::2::3]/", "invalid IPv6 address"},
        {"http://exa mple.com/", "invalid domain character"},
        {"http://\xE2\x80\x8D.example/", "invalid international domain name"},
        {"sc://a<b/", "invalid host character"},
    };
    for (auto const& c : cases) {
        auto const url = parse_url(c.input);
        // Must stop the test here, since the lines below read the error, which exists only when
        // parsing failed.
        ASSERT_FALSE(url) << c.input;
        EXPECT_EQ(url.error().text(), c.message) << c.input;
        EXPECT_EQ(url.error().kind(), core::ErrorKind::Argument);
    }
    // A mailto URL has an opaque path that "y" cannot be resolved against, but a link that is only
    // a fragment still works with such a base.
    auto const opaque_base = parse_url("mailto:x@example.com");
    ASSERT_TRUE(opaque_base);
    EXPECT_FALSE(parse_url("y", &*opaque_base));
    EXPECT_EQ(parse_url("#top", &*opaque_base)->href(), "mailto:x@example.com#top");
}

// An absent part is nullopt and an empty one is "". search() is "" for a lone "?", so only query()
// and the href still show that the mark was there.
TEST(Url, TellsAbsentQueryAndFragmentFromEmptyOnes) {
    auto const bare = parse_url("https://example.com/p");
    auto const empty = parse_url("https://example.com/p?#");
    ASSERT_TRUE(bare && empty);
    EXPECT_EQ(bare->query(), std::nullopt);
    EXPECT_EQ(bare->fragment(), std::nullopt);
    EXPECT_EQ(empty->query(), "");
    EXPECT_EQ(empty->fragment(), "");
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->href(), "https://example.com/p?#");
}

TEST(Url, ExposesTypedParts) {
    auto const url = parse_url("HTTPS://u:p@[::1]:8443/a?q#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_TRUE(url->is_special());
    EXPECT_EQ(url->host_kind(), HostKind::Ipv6);
    EXPECT_EQ(url->port_number(), 8443);
    EXPECT_FALSE(url->has_opaque_path());
    EXPECT_EQ(url->origin(), "https://[::1]:8443");
    // 443 is the default port of https, so it is dropped and reads as no port at all.
    EXPECT_EQ(parse_url("https://example.com:443/")->port_number(), std::nullopt);
    EXPECT_TRUE(parse_url("mailto:x")->has_opaque_path());
}

// Random inputs must neither crash nor give an href that parses to something else.
TEST(Url, RandomInputsReparseToTheSameHref) {
    // The fixed seed repeats the same inputs on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random{20240611};
    std::string_view const pieces[] = {
        "http:", "https://", "file:",        "sc:",  "//",   "/",    "\\",        ".",          "..",
        "%2e",   "%",        "%41",          "?",    "#",    "@",    ":",         "[",          "]",
        "::",    "1",        "0x",           "255",  "a",    "B",    "C:",        "|",          " ",
        "\t",    "\xC3\xA9", "\xE2\x80\x8D", "xn--", "\xFF", "\x00", "localhost", "[::1.2.3.4]"};
    auto const base = parse_url("https://user:pw@example.com:8080/dir/file?q#f");
    auto const file_base = parse_url("file:///C:/dir/file");
    ASSERT_TRUE(base && file_base);
    // The null entry stands for parsing without a base; the others try a base with credentials,
    // port and query, and a file base with a drive letter.
    Url const* bases[] = {nullptr, &*base, &*file_base};

    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string input;
        int const length = std::uniform_int_distribution{0, 12}(random);
        for (int k = 0; k < length; ++k) {
            // About one step in four adds a random byte instead of a piece, so inputs may hold
            // control characters and invalid UTF-8.
            if (random() % 4 == 0)
                input.push_back(static_cast<char>(random() % 256));
            else
                input.append(pieces[random() % std::size(pieces)]);
        }
        Url const* chosen = bases[random() % std::size(bases)];
        auto const url = parse_url(input, chosen);
        if (!url)
            continue;
        ++parsed;
        // No base is given this time: an href must be complete by itself, even when the input was
        // relative.
        auto const again = parse_url(url->href());
        ASSERT_TRUE(again) << quoted(input) << " gave " << quoted(url->href());
        ASSERT_EQ(again->href(), url->href()) << quoted(input);
    }
    // Guards against an empty success: if nearly all inputs were refused, the loop would have
    // compared almost nothing.
    EXPECT_GT(parsed, 1000);
}

} // namespace
} // namespace varnello::net
