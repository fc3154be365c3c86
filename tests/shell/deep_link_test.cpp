#include "shell/deep_link.hpp"

#include "support/recording_host.hpp"

#include <gtest/gtest.h>

namespace varnello::shell {
namespace {

constexpr std::string_view Origin = "https://varnello.app";

std::optional<std::string> target(std::vector<std::string> const& urls) {
    return deep_link_target(urls, Origin);
}

TEST(DeepLinkTarget, MapsOneLink) {
    struct Case {
        std::string link;
        std::optional<std::string> target;
    };
    // For host "t", only letters and digits of the path are kept, 16 at most: "AbC-123" becomes
    // "AbC123" and the alphabet stops at "p". Escapes aren't decoded; "%20" merely loses its
    // percent sign and leaves "20". Query and fragment carry over unchanged. When no character
    // survives, as with "-._~", there is no target. Host "auth" leads to one fixed page.
    Case const cases[] = {
        {"varnello://t/AbC-123?x=1#y", "https://varnello.app/t/AbC123?x=1#y"},
        {"varnello://t/abc?a=1&b=2", "https://varnello.app/t/abc?a=1&b=2"},
        {"varnello://t/abcdefghijklmnopqrstuvwxyz", "https://varnello.app/t/abcdefghijklmnop"},
        {"varnello://t/a/b.c_d%20e", "https://varnello.app/t/abcd20e"},
        {"varnello://t/x?#", "https://varnello.app/t/x?#"}, // empty query and fragment still carry over
        {"varnello://auth?code=9#done", "https://varnello.app/gear-list-app-prototype.html?code=9#done"},
        {"varnello://auth", "https://varnello.app/gear-list-app-prototype.html"},
        {"varnello://t/" + std::string(100000, 'z'), "https://varnello.app/t/zzzzzzzzzzzzzzzz"},
        {"varnello://t/", std::nullopt},
        {"varnello://t/-._~", std::nullopt},
        {"varnello://x/abc", std::nullopt},
        {"varnello://T/abc", std::nullopt}, // hosts of our scheme keep their case
        {"varnello:t/abc", std::nullopt},
        {"varnello:///t/abc", std::nullopt},
        {"https://t/abc", std::nullopt},
        {"varnellox://t/abc", std::nullopt},
        {"", std::nullopt},
        {"not a url at all", std::nullopt},
        {"varnello://t:99999/abc", std::nullopt},
    };
    for (auto const& [link, expected] : cases) {
        // One link is over 100000 characters long, so the trace shows just its start.
        SCOPED_TRACE(link.substr(0, 60));
        EXPECT_EQ(target({link}), expected);
    }
}

TEST(DeepLinkTarget, FirstUsableLinkWins) {
    // The first link has an unknown host and the second an empty path, so both are passed over;
    // the fourth is never used.
    EXPECT_EQ(target({"varnello://x/1", "varnello://t/", "varnello://t/second", "varnello://t/third"}),
              "https://varnello.app/t/second");
    EXPECT_EQ(target({}), std::nullopt);
    EXPECT_EQ(target({"mailto:a@b", "varnello://nope"}), std::nullopt);
}

TEST(DeepLinksIn, OnlyALoneLinkOfOurSchemeCounts) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(deep_links_in(Args{"varnello", "varnello://t/abc"}), Args{"varnello://t/abc"});
    // The first argument is the program's name. A further argument beside the link makes the
    // result empty, even though the link itself is good.
    EXPECT_EQ(deep_links_in(Args{"varnello", "varnello://t/abc", "/tmp/x"}), Args{});
    EXPECT_EQ(deep_links_in(Args{"varnello", "https://varnello.app/t/abc"}), Args{});
    EXPECT_EQ(deep_links_in(Args{"varnello"}), Args{});
    EXPECT_EQ(deep_links_in(Args{}), Args{});
}

TEST(OpenDeepLink, LoadsTheTargetThenBringsTheWindowForward) {
    testing::RecordingHost host;
    std::vector<std::string> const links{"varnello://x/1", "varnello://t/q1?a=1"};
    open_deep_link(host, links);
    std::vector<std::string> const expected{"load " + std::string{core::SiteOrigin} + "/t/q1?a=1",
                                            "show_main_window"};
    EXPECT_EQ(host.actions(), expected);

    testing::RecordingHost untouched;
    // Without a target the host is left alone entirely: nothing is loaded and the window isn't
    // raised either.
    std::vector<std::string> const useless{"varnello://t/", "https://varnello.app/t/abc"};
    open_deep_link(untouched, useless);
    EXPECT_TRUE(untouched.actions().empty());
}

} // namespace
} // namespace varnello::shell
