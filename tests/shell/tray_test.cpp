/*
 * Checks the tray icon: the menu it shows, the text beside it and what each choice makes the
 * program do. The state lives in core::Live, which holds the known update, the page's busy report,
 * the running transfers and the tray itself, while the recording host plays the desktop and lists
 * the actions and events it was asked for. build_tray has to come first, since it links the two;
 * after that, tests change the state and then choose a menu item by its id. Quitting and updating
 * are the choices that depend on whether something is busy.
 */
#include "shell/tray.hpp"

#include "core/live.hpp"
#include "support/recording_host.hpp"

#include <gtest/gtest.h>

namespace varnello::shell {
namespace {

using Strings = std::vector<std::string>;

// Folds each item into "id:text", so one comparison covers ids, wording and order.
Strings texts(std::vector<platform::MenuItem> const& items) {
    Strings out;
    for (auto const& item : items)
        out.push_back(item.id + ":" + item.text);
    return out;
}

Strings const PlainMenu{"open:Open Varnello", "about:About Varnello", "quit:Quit Varnello"};
Strings const RestartMenu{"open:Open Varnello", "update:Restart to update to 0.3.6", "about:About Varnello",
                          "quit:Quit Varnello"};
Strings const LaterMenu{"open:Open Varnello", "update:Update after this transfer", "about:About Varnello",
                        "quit:Quit Varnello"};

// Without an update the busy value changes nothing. With one, 1, 2 and 3 all give the same waiting
// text, so it only matters that the value isn't zero.
TEST(TrayMenu, ShapeFollowsTheUpdateAndTheBusyTest) {
    EXPECT_EQ(texts(tray_menu(std::nullopt, 0)), PlainMenu);
    EXPECT_EQ(texts(tray_menu(std::nullopt, 3)), PlainMenu);
    EXPECT_EQ(texts(tray_menu("0.3.6", 0)), RestartMenu);
    for (int busy : {1, 2, 3})
        EXPECT_EQ(texts(tray_menu("0.3.6", busy)), LaterMenu);
}

TEST(TrayImage, IsAn88PixelPngWithAlpha) {
    std::string_view const png = tray_icon_png;
    // The signature takes 8 bytes and the header chunk 25, so anything longer than 33 can be read
    // at the fixed offsets below.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // Width and height are big-endian, and 0x58 is 88. The explicit length is needed because the
    // literal starts with a zero byte, where a plain conversion would stop.
    EXPECT_EQ(png.substr(16, 8), std::string_view("\0\0\0\x58\0\0\0\x58", 8)); // 88 × 88
    EXPECT_EQ(png[24], 8);                                                     // bits per channel
    EXPECT_EQ(png[25], 6);                                                     // RGBA
    // The closing chunk holds no data, so its type is followed only by a 4-byte checksum and
    // starts 8 bytes from the end.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

class TrayTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use tray() without
    // checking it.
    void SetUp() override { ASSERT_TRUE(build_tray(live_, host_)); }

    testing::RecordingTray& tray() { return *host_.tray(); }
    // Stores an update and then refreshes the menu, which takes the version for its text from
    // there.
    void know_update() {
        live_.update.set(core::Json{{"notes", "fixes"}, {"version", "0.3.6"}});
        refresh_tray_menu(live_);
    }
    // The returned token shares its state with the copy in the entry, so a test can see the
    // transfer being cancelled. The id is raised under the same access as the insertion, which
    // keeps the keys distinct.
    core::CancelToken add_transfer(std::string key) {
        core::CancelToken token;
        live_.core.with([&](core::CoreState& core) {
            core.transfers.emplace(++core.next_id, core::TransferEntry{key, token});
        });
        return token;
    }
    void busy(bool on, std::string const& title = "Sending 3 files") {
        ASSERT_TRUE(vn_busy(live_, on, title));
    }
    Strings events() {
        Strings names;
        for (auto const& [name, payload] : host_.events())
            names.push_back(name + " " + payload);
        return names;
    }

    core::Live live_;
    testing::RecordingHost host_;
};

TEST_F(TrayTest, StartsWithThePlainMenuAndIsKeptInLive) {
    EXPECT_EQ(tray().menu(), PlainMenu);
    EXPECT_EQ(tray().tooltip(), "Varnello");
    // The first get() reads the shared value and the second gives the raw pointer, so this
    // compares identity: live holds the very tray the host made.
    EXPECT_EQ(live_.tray.get().get(), host_.tray().get());
}

TEST(BuildTray, AnImageTheBackendRefusesStopsStartUp) {
    core::Live live;
    testing::RecordingHost host; // refuses an empty image
    auto const built = build_tray(live, host, "");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text(), "tray icon");
    EXPECT_FALSE(live.tray.get());
    // A refresh and a busy report must both cope with a missing tray; the report still succeeds.
    refresh_tray_menu(live); // without an icon there is nothing to change
    EXPECT_TRUE(vn_busy(live, true, "x"));
}

TEST_F(TrayTest, BusyReportSetsTooltipTitleAndBusyFlag) {
    busy(true);
    EXPECT_EQ(tray().tooltip(), "Varnello \u2014 Sending 3 files");
    EXPECT_EQ(tray().title(), "Sending 3 files");
    EXPECT_EQ(core::busy_flags(live_), core::PageBusy);

    // Switching off drops the title it is given: the tray has no title at all afterwards, which
    // differs from an empty one.
    busy(false, "ignored when off");
    EXPECT_EQ(tray().tooltip(), "Varnello");
    EXPECT_EQ(tray().title(), std::nullopt);
    EXPECT_EQ(core::busy_flags(live_), 0);

    // An empty title still counts as busy. The flag is set, the title is "" and the tooltip keeps
    // its dash.
    busy(true, "");
    EXPECT_EQ(tray().tooltip(), "Varnello \u2014 ");
    EXPECT_EQ(tray().title(), "");
    EXPECT_EQ(core::busy_flags(live_), core::PageBusy);
}

TEST_F(TrayTest, UpdateItemFollowsTheBusyReport) {
    busy(true); // no update known: the menu stays as it was
    EXPECT_EQ(tray().menu(), PlainMenu);
    busy(false);
    know_update();
    EXPECT_EQ(tray().menu(), RestartMenu);
    // No refresh is called here or below, so the busy report itself must bring the menu up to
    // date.
    busy(true);
    EXPECT_EQ(tray().menu(), LaterMenu);
    busy(false);
    EXPECT_EQ(tray().menu(), RestartMenu);
}

TEST_F(TrayTest, UpdateWithoutAVersionTextShowsNoItem) {
    // The version is a number, not text, so the update is treated as unknown.
    live_.update.set(core::Json{{"version", 36}});
    refresh_tray_menu(live_);
    EXPECT_EQ(tray().menu(), PlainMenu);
}

TEST_F(TrayTest, QuitFollowsTheBusyTest) {
    struct Case {
        char const* name;
        bool page_busy;
        bool transfer;
        Strings actions;
        Strings events;
        bool cancelled;
    };
    // Only the page can hold up quitting. Transfers alone are cancelled and the program exits, but
    // when the page is busy it is asked first and running transfers stay untouched.
    Case const cases[] = {
        {"idle", false, false, {"exit 0"}, {}, false},
        {"transfers only", false, true, {"exit 0"}, {}, true},
        {"page busy", true, false, {"show_main_window"}, {"vn-quit-asked null"}, false},
        {"page busy and transfers", true, true, {"show_main_window"}, {"vn-quit-asked null"}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own state and host, because actions, events and cancelled tokens
        // would otherwise carry over from the case before.
        core::Live live;
        testing::RecordingHost host;
        ASSERT_TRUE(build_tray(live, host));
        core::CancelToken token;
        if (c.transfer) {
            live.core.with([&](core::CoreState& core) {
                core.transfers.emplace(1, core::TransferEntry{"dl", token});
            });
        }
        if (c.page_busy) {
            ASSERT_TRUE(vn_busy(live, true, "Saving"));
        }
        host.select_tray_item("quit");
        EXPECT_EQ(host.actions(), c.actions);
        // The fixture's events() reads the fixture's host, so this case's host needs its own loop.
        Strings events;
        for (auto const& [name, payload] : host.events())
            events.push_back(name + " " + payload);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(token.is_cancelled(), c.cancelled);
    }
}

TEST_F(TrayTest, QuitCancelsEveryTransfer) {
    auto const first = add_transfer("up");
    auto const second = add_transfer("down");
    host_.select_tray_item("quit");
    EXPECT_TRUE(first.is_cancelled());
    EXPECT_TRUE(second.is_cancelled());
    EXPECT_EQ(host_.actions(), Strings{"exit 0"});
}

TEST_F(TrayTest, TheBusyReportEndsWithItsPageAndQuitThenEnds) {
    auto const transfer = add_transfer("up");
    busy(true);
    // Clears the page's report as switching it off would, but leaves the transfers running. With
    // only those left, quitting no longer asks.
    end_page_busy(live_);
    EXPECT_EQ(tray().tooltip(), "Varnello");
    EXPECT_EQ(tray().title(), std::nullopt);
    EXPECT_EQ(core::busy_flags(live_), core::TransfersRunning);
    host_.select_tray_item("quit");
    EXPECT_TRUE(transfer.is_cancelled());
    EXPECT_EQ(host_.actions(), Strings{"exit 0"});
}

TEST_F(TrayTest, QuitNowEndsWhateverThePageSays) {
    auto const transfer = add_transfer("down");
    busy(true);
    // Skips the busy test, so the page gets no question, but transfers are still cancelled before
    // the exit is checked.
    quit_now(live_, host_);
    EXPECT_TRUE(transfer.is_cancelled());
    EXPECT_EQ(host_.actions(), Strings{"exit 0"});
    EXPECT_TRUE(events().empty());
}

TEST_F(TrayTest, UpdateChoiceRestartsWhenIdle) {
    know_update();
    host_.select_tray_item("update");
    EXPECT_EQ(host_.actions(), Strings{"restart"});
    EXPECT_FALSE(live_.update_later.get());
}

TEST_F(TrayTest, UpdateChoiceWhileBusyAsksThePageAndWaits) {
    know_update();
    // A transfer alone is enough to put off an update, although it doesn't hold up quitting.
    add_transfer("dl");
    host_.select_tray_item("update");
    EXPECT_TRUE(live_.update_later.get());
    EXPECT_EQ(host_.actions(), Strings{"show_main_window"});
    EXPECT_EQ(events(), Strings{"vn-update-ask null"});
    // add_transfer doesn't refresh the menu itself, yet by the end of the choice it shows the
    // waiting text.
    EXPECT_EQ(tray().menu(), LaterMenu);
}

TEST_F(TrayTest, OpenAboutAndUnknownChoices) {
    host_.select_tray_item("open");
    host_.select_tray_item("about");
    // An unknown or empty id does nothing; the two window actions below come from "open" and
    // "about".
    host_.select_tray_item("nope");
    host_.select_tray_item("");
    EXPECT_EQ(host_.actions(), (Strings{"show_main_window", "show_main_window"}));
    EXPECT_EQ(events(), Strings{"vn-about null"});
}

} // namespace
} // namespace varnello::shell
