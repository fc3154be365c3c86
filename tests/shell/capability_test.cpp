/*
 * Checks which callers a site capability covers and which permissions it grants. covers takes a
 * window label and an origin, and both have to match; grants looks only at a permission
 * identifier.
 */
#include "shell/capability.hpp"

#include <gtest/gtest.h>

namespace varnello::shell {
namespace {

TEST(Capability, CoversTheMainWindowOnTheSiteAndPreviewDeployments) {
    Capability const capability = site_capability("https://varnello.app", "preview.varnello.app");
    struct Case {
        std::string_view window;
        std::string_view origin;
        bool covered;
    };
    // The site origin has to match exactly, including scheme and port. A preview origin needs
    // https, no port and a non-empty name in front of ".preview.varnello.app". The dot counts, so
    // "x.evilpreview.varnello.app" fails, and so does the bare preview host. The name may itself
    // contain dots, as in "a.b", but not a slash.
    Case const cases[] = {
        {"main", "https://varnello.app", true},
        {"main", "https://pr-12.preview.varnello.app", true},
        {"main", "https://a.b.preview.varnello.app", true},
        {"other", "https://varnello.app", false},
        {"main", "http://varnello.app", false},
        {"main", "https://varnello.app:8443", false},
        {"main", "https://evil.example", false},
        {"main", "https://varnello.app.evil.example", false},
        {"main", "https://preview.varnello.app", false},
        {"main", "http://pr-1.preview.varnello.app", false},
        {"main", "https://pr-1.preview.varnello.app:444", false},
        {"main", "https://x.evilpreview.varnello.app", false},
        {"main", "https://.preview.varnello.app", false},
        {"main", "https://a/b.preview.varnello.app", false},
        {"main", "null", false},
        {"main", "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string{c.window} + " " + std::string{c.origin});
        EXPECT_EQ(capability.covers({std::string{c.window}, std::string{c.origin}}), c.covered);
    }
}

TEST(Capability, GrantsTheAllowIdentifierOfEveryCommandOnly) {
    Capability const capability = site_capability("https://varnello.app", "preview.varnello.app");
    // This number has to move whenever a command is added to or removed from the table.
    EXPECT_EQ(capability.granted.size(), 46u);
    EXPECT_TRUE(capability.grants("allow-vn-version"));
    EXPECT_TRUE(capability.grants("allow-vn-default-for-camera-files"));
    EXPECT_FALSE(capability.grants("deny-vn-version"));
    EXPECT_FALSE(capability.grants("allow-vn-nope"));
}

} // namespace
} // namespace varnello::shell
