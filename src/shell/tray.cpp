/*
 * Keeps the tray icon in step with the program's state and carries out the menu choices.
 * build_tray stores the icon in `live`; after that vn_busy and refresh_tray_menu change it there,
 * and both do without it when no icon exists. The busy flags decide the rest: the wording of the
 * update item, and whether quitting or updating happens at once or is first put to the page
 * through an event.
 */
#include "shell/tray.hpp"

#include "core/build_config.hpp"
#include "core/live.hpp"

namespace varnello::shell {

namespace {

std::string tooltip_for(std::optional<std::string> const& busy_text) {
    std::string tooltip{core::ProductName};
    if (busy_text)
        tooltip += " \u2014 " + *busy_text;
    return tooltip;
}

// Copying the tokens under the lock also keeps the loop clear of changes to the transfer map while
// it cancels.
void cancel_transfers(core::Live& live) {
    // Tokens are cancelled outside the lock, so a task woken by one can unregister at once. Nothing
    // waits for them to wind down: partial downloads resume in a later run.
    auto const tokens = live.core.with([](core::CoreState const& core) {
        std::vector<core::CancelToken> tokens;
        for (auto const& entry : core.transfers)
            tokens.push_back(entry.second.token);
        return tokens;
    });
    for (auto const& token : tokens)
        token.cancel();
}

} // namespace

std::vector<platform::MenuItem> tray_menu(std::optional<std::string> const& update_version, int busy_flags) {
    std::vector<platform::MenuItem> items{{"open", "Open Varnello"}};
    if (update_version)
        items.push_back({"update", busy_flags != 0 ? "Update after this transfer"
                                                   : "Restart to update to " + *update_version});
    items.push_back({"about", "About Varnello"});
    items.push_back({"quit", "Quit Varnello"});
    return items;
}

// The menu callback holds `live` and `host` by reference, so both must outlive the icon.
core::Result<void> build_tray(core::Live& live, platform::Host& host, std::string_view png_bytes) {
    platform::TraySpec spec{
        .id = std::string{core::AppIdentifier}, // one identity with the desktop entry and the window
        .tooltip = tooltip_for(std::nullopt),
        .menu = tray_menu(std::nullopt, 0),
        .png_bytes = std::string{png_bytes},
        .on_select = [&live, &host](std::string const& id) { on_tray_select(live, host, id); },
    };
    auto icon = host.make_tray(std::move(spec));
    if (!icon)
        return std::unexpected(core::Error::failed("tray icon"));
    live.tray.set(std::move(*icon));
    return {};
}

void refresh_tray_menu(core::Live& live) {
    auto version = core::known_update_version(live);
    // An update whose version is not text gets no menu item.
    if (version && version->empty())
        version.reset();
    // Built before the tray is entered, so the busy test does not run while the icon is held.
    auto menu = tray_menu(version, core::busy_flags(live));
    live.tray.with([&](std::shared_ptr<platform::TrayIcon> const& icon) {
        if (icon)
            icon->set_menu(std::move(menu));
    });
}

core::Result<core::Answer> vn_busy(core::Live& live, bool on, std::string const& title) {
    std::optional<std::string> busy_text;
    if (on)
        busy_text = title;
    // The state is stored before the menu is rebuilt below, because the rebuild reads the busy
    // flags again.
    live.core.with([&](core::CoreState& core) { core.busy = busy_text; });
    live.tray.with([&](std::shared_ptr<platform::TrayIcon> const& icon) {
        if (!icon)
            return;
        icon->set_title(busy_text);
        icon->set_tooltip(tooltip_for(busy_text));
    });
    // Only the update item's text depends on the busy state, so without a known update the menu
    // can stay as it is.
    if (core::known_update_version(live))
        refresh_tray_menu(live);
    return core::Answer::null();
}

// Does nothing when no busy report stands, which spares the icon a needless update on each page
// change.
void end_page_busy(core::Live& live) {
    bool const was_busy = live.core.with([](core::CoreState const& core) { return core.busy.has_value(); });
    if (was_busy)
        (void)vn_busy(live, false, {});
}

void quit_now(core::Live& live, platform::Host& host) {
    cancel_transfers(live);
    host.exit(0);
}

core::Result<core::Answer> vn_menu_state() {
    return core::Answer::null();
}

void on_tray_select(core::Live& live, platform::Host& host, std::string_view id) {
    if (id == "open") {
        host.show_main_window();
    } else if (id == "about") {
        host.show_main_window();
        host.emit("vn-about", "null");
    } else if (id == "quit") {
        int const busy = core::busy_flags(live);
        if (busy == 0)
            return host.exit(0);
        // An exact match: transfers alone are cancelled without asking, as they can resume. Any
        // further flag, such as transfers together with page work, brings the question to the page
        // instead.
        if (busy == core::TransfersRunning)
            return quit_now(live, host);
        host.show_main_window();
        host.emit("vn-quit-asked", "null");
    } else if (id == "update") {
        if (core::busy_flags(live) == 0)
            return host.restart();
        // Records that the update is wanted later, then lets the page ask; nothing restarts here
        // while work is running.
        live.update_later.set(true);
        host.show_main_window();
        host.emit("vn-update-ask", "null");
        refresh_tray_menu(live);
    }
}

} // namespace varnello::shell
