/*
 * Checks the decisions made when the program starts: which page opens, at what zoom and theme,
 * where the window goes, which navigations it accepts and what script the page gets. The
 * StartPathTest cases go through a real settings store in a temporary folder, because choosing the
 * start path can also remove a setting. The other tests call functions directly, mostly with
 * tables of inputs and results. plan_start ties the parts together by turning the stored settings
 * into one URL, theme and zoom.
 */
#include "shell/startup.hpp"

#include "files/settings_store.hpp"
#include "shell/navigation_guard.hpp"
#include "shell/page_script.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace varnello::shell {
namespace {

class StartPathTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with the
    // setting unwritten.
    void store(std::string const& key, core::Json value) {
        ASSERT_TRUE(files::set_setting(dir_.path(), host_, key, std::move(value)));
    }
    // Reads the settings again on each call, so it sees a key that choose_start_path has just
    // removed.
    bool stored(std::string const& key) { return files::read_settings(dir_.path()).contains(key); }

    testing::TempDir dir_;
    testing::RecordingHost host_;
};

TEST_F(StartPathTest, OpenOnIsOneShotAndOnlyTakenWhenSafe) {
    struct Case {
        char const* open_on;
        char const* path;
    };
    // A path is taken as it stands only if it begins with "/app?" and has none of the characters
    // refused below. The bare word "sent" is a shorthand for a fixed path, and everything else
    // falls back to "/app".
    Case const cases[] = {
        {"/app?v=transfer&tx=sent&x=1", "/app?v=transfer&tx=sent&x=1"},
        {"sent", "/app?v=transfer&tx=sent"},
        {"/app?v=a b", "/app"},   // a space
        {"/app?v=a#b", "/app"},   // a fragment
        {"/other?v=1", "/app"},   // not under /app?
        {"/app?x=%2F..", "/app"}, // a percent sign
        {"https://evil.example/", "/app"},
    };
    for (auto const& [open_on, path] : cases) {
        SCOPED_TRACE(open_on);
        store("openOn", open_on);
        EXPECT_EQ(choose_start_path(dir_.path(), host_), path);
        // The key goes even when its value was turned down, so a bad value can't come back at the
        // next start.
        EXPECT_FALSE(stored("openOn"));
    }
}

TEST_F(StartPathTest, OpenOnThatIsNoTextStaysAndPicksDecide) {
    // A number is neither used nor removed. It stays in place for the rest of this test, so the
    // picks below decide with it still stored.
    store("openOn", 5);
    EXPECT_EQ(choose_start_path(dir_.path(), host_), "/app");
    EXPECT_TRUE(stored("openOn"));

    store("picks", core::Json::object());
    EXPECT_EQ(choose_start_path(dir_.path(), host_), "/app");
    // One entry is enough to open the send page; the empty object above counts as no picks.
    store("picks", core::Json{{"a", 1}});
    EXPECT_EQ(choose_start_path(dir_.path(), host_), "/app?v=transfer&tx=send");
}

TEST_F(StartPathTest, PlanJoinsTheOriginAndTheStartPath) {
    store("openOn", "sent");
    store("zoom", 3);
    store("theme", "dark");
    auto const plan = plan_start(dir_.path(), host_, "https://varnello.app", {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->start_url, "https://varnello.app/app?v=transfer&tx=sent");
    EXPECT_EQ(plan->theme, "dark");
    EXPECT_EQ(plan->zoom, 1.4);
    // start_zoom() is given no plan, so plan_start must have left the clamped zoom where it can be
    // read later: the stored 3 became 1.4.
    EXPECT_EQ(start_zoom(), 1.4);
}

TEST(Startup, ZoomIsClampedAndOnlyANumberCounts) {
    struct Case {
        char const* settings;
        double zoom;
    };
    // The range is 0.7 to 1.4. A number outside it moves to the nearer end, so 0.2 gives 0.7,
    // while a missing value or the text "1.2" gives 1.0 and is not converted.
    Case const cases[] = {
        {R"({"zoom":3})", 1.4},   {R"({"zoom":0.2})", 0.7}, {R"({"zoom":"1.2"})", 1.0},
        {R"({"zoom":1.1})", 1.1}, {R"({})", 1.0},           {R"({"zoom":-1e308})", 0.7},
    };
    for (auto const& [settings, zoom] : cases) {
        SCOPED_TRACE(settings);
        EXPECT_DOUBLE_EQ(zoom_of(*core::parse_json(settings)), zoom);
    }
}

TEST(Startup, ThemeAndGroundColour) {
    EXPECT_EQ(theme_text(*core::parse_json(R"({"theme":"light"})")), "light");
    // An unknown name and a value that is no text both read as "system".
    EXPECT_EQ(theme_text(*core::parse_json(R"({"theme":"blue"})")), "system");
    EXPECT_EQ(theme_text(*core::parse_json(R"({"theme":1})")), "system");
    // The flag matters only when the theme leaves the choice to the system: "light" stays light
    // with true, and "dark" stays dark with false.
    EXPECT_EQ(ground_colour(*core::parse_json(R"({"theme":"light"})"), true), "#f6f6f7");
    EXPECT_EQ(ground_colour(*core::parse_json(R"({"theme":"dark"})"), false), "#141416");
    EXPECT_EQ(ground_colour(*core::parse_json(R"({"theme":"system"})"), true), "#141416");
    EXPECT_EQ(ground_colour(*core::parse_json(R"({})"), false), "#f6f6f7");
}

TEST(Startup, WindowIsCentredOnThePrimaryMonitorAndNeverOffIt) {
    struct Case {
        Area monitor;
        Area work;
        int width, height, x, y, min_width, min_height;
    };
    // Each side is nine tenths of the monitor's, held within 900 to 1280 for the width and 600 to
    // 980 for the height, then cut to the space there is. For 2560 x 1440 at (1920, 100) that
    // gives 2304 and 1296, cut to 1280 x 980, with x = 1920 + (2560 - 1280) / 2 = 2560 and y = 100
    // + (1440 - 980) / 2 = 330.
    Case const cases[] = {
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1280, 972, 320, 54, 900, 600},
        {{0, 0, 1280, 720}, {0, 0, 1280, 720}, 1152, 648, 64, 36, 900, 600}, // 1920 x 1080 at scale 1.5
        {{1920, 100, 2560, 1440}, {1920, 100, 2560, 1440}, 1280, 980, 2560, 330, 900, 600},
        // Smaller than the formula's lower bounds: never off the screen, the minimum shrinks with it.
        {{0, 0, 800, 600}, {0, 0, 800, 600}, 800, 600, 0, 0, 800, 600},
        {{0, 0, 960, 540}, {0, 0, 960, 540}, 900, 540, 30, 0, 900, 540}, // 1920 x 1080 at scale 2
        // A panel along the top: the window stays below it.
        {{0, 0, 1024, 640}, {0, 40, 1024, 600}, 922, 600, 51, 40, 900, 600},
    };
    for (auto const& [monitor, work, width, height, x, y, min_width, min_height] : cases) {
        SCOPED_TRACE(std::to_string(monitor.width) + "x" + std::to_string(monitor.height));
        auto const geometry = window_geometry(Monitor{monitor, work});
        EXPECT_EQ(geometry.width, width);
        EXPECT_EQ(geometry.height, height);
        EXPECT_EQ(geometry.x, x);
        EXPECT_EQ(geometry.y, y);
        EXPECT_EQ(geometry.min_width, min_width);
        EXPECT_EQ(geometry.min_height, min_height);
    }
    // With no monitor known there is a fixed size and no position, since there is nothing to
    // centre on.
    auto const none = window_geometry(std::nullopt);
    EXPECT_EQ(none.width, 1280);
    EXPECT_EQ(none.height, 900);
    EXPECT_FALSE(none.x);
}

TEST(Startup, KeptPlaceIsUsedOnlyWhileAMonitorStillHoldsIt) {
    // The work area is 40 shorter than the monitor, so a window can fit the screen and still not
    // fit here.
    Monitor const left{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
    Monitor const right{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}};
    std::vector<Monitor> const both{left, right};
    auto const fallback = window_geometry(left);

    // Spans 2000 to 3000 across and 10 to 810 down, inside the right monitor's 1920 to 3200 and 0
    // to 1024. The primary monitor doesn't have to be the one that holds it.
    auto const on_right = start_geometry(WindowPlace{2000, 10, 1000, 800, true}, left, both);
    EXPECT_EQ(on_right.x, 2000);
    EXPECT_EQ(on_right.y, 10);
    EXPECT_EQ(on_right.width, 1000);
    EXPECT_TRUE(on_right.maximised);

    // The right monitor is gone, or the place hangs over a work area's edge: the usual geometry.
    for (auto const& [kept, monitors] :
         {std::pair{WindowPlace{2000, 10, 1000, 800, false}, std::vector{left}},
          std::pair{WindowPlace{1000, 500, 1000, 800, false}, both},
          std::pair{WindowPlace{-50, 0, 1000, 800, false}, both}}) {
        // The second place ends at 1000 + 1000 = 2000, past the left monitor's 1920, and at 500 +
        // 800 = 1300, below both work areas. Having two monitors side by side doesn't help, as one
        // of them must hold the whole window.
        auto const geometry = start_geometry(kept, left, monitors);
        EXPECT_EQ(geometry.x, fallback.x);
        EXPECT_EQ(geometry.width, fallback.width);
        EXPECT_FALSE(geometry.maximised);
    }
    // Without a place (Wayland), only the size must fit the primary monitor.
    auto const unplaced =
        start_geometry(WindowPlace{std::nullopt, std::nullopt, 1500, 900, false}, left, both);
    EXPECT_FALSE(unplaced.x);
    EXPECT_EQ(unplaced.width, 1500);
    // 2500 is wider than the primary monitor's 1920, so the kept size is given up for the usual
    // 1280.
    EXPECT_EQ(start_geometry(WindowPlace{std::nullopt, std::nullopt, 2500, 900, false}, left, both).width,
              fallback.width);
    EXPECT_EQ(start_geometry(std::nullopt, left, both).width, fallback.width);
}

TEST(Startup, NavigationGuardKeepsTheWindowOnTheSite) {
    struct Case {
        char const* target;
        Navigation expected;
    };
    // Scheme, host and port must all match the site. Port 443 is the default for https and host
    // names ignore case, so those forms still load. A host that merely begins with the site's name
    // goes outside, and so do plain http and mail links. Local files, script, the program's own
    // scheme and text that is no URL are refused outright.
    Case const cases[] = {
        {"https://varnello.app/app/other?x=1", Navigation::Load},
        {"https://varnello.app:443/app", Navigation::Load},
        {"https://VARNELLO.app/app", Navigation::Load},
        {"http://varnello.app/app", Navigation::OpenOutside},
        {"https://varnello.app:8443/app", Navigation::OpenOutside},
        {"https://evil.example/", Navigation::OpenOutside},
        {"https://varnello.app.evil.example/", Navigation::OpenOutside},
        {"mailto:support@varnello.app", Navigation::OpenOutside},
        {"file:///etc/passwd", Navigation::Refuse},
        {"varnello://t/x", Navigation::Refuse},
        {"javascript:alert(1)", Navigation::Refuse},
        {"not a url", Navigation::Refuse},
    };
    for (auto const& [target, expected] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(navigation_guard(target, "https://varnello.app"), expected);
    }
}

TEST(Startup, PageScriptStartsWithTheDesktopInfoLine) {
    auto const script = page_script("0.3.5", "https://varnello.app", "dark");
    // The first line is compared whole, with its spacing, the empty titlebar and the line end.
    EXPECT_TRUE(script.starts_with(
        "window.__VN_DESKTOP = { version: \"0.3.5\", origin: \"https://varnello.app\", titlebar: \"\" };\n"));
    // The theme passed in is only a fallback, used when the script has found no mode.
    EXPECT_NE(script.find(R"(if (!mode) mode = "dark";)"), std::string::npos);
    EXPECT_NE(script.find(std::string{"base64,"} + std::string{splash_font_base64.substr(0, 16)}),
              std::string::npos);
    EXPECT_TRUE(splash_font_base64.starts_with("d09G")); // "wOF2"
}

} // namespace
} // namespace varnello::shell
