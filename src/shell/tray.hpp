#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"
#include "platform/host.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::core {
struct Live;
}

namespace varnello::shell {

// The tray image, embedded at build time.
extern std::string_view const tray_icon_png;

// Open, About, Quit; with an update known, its item goes second. Its text depends on the busy test.
std::vector<platform::MenuItem> tray_menu(std::optional<std::string> const& update_version, int busy_flags);

// Builds the tray icon with the three fixed items and keeps it in `live`. The icon's menu choices run
// on_tray_select. Fails with "tray icon" when the backend cannot make the icon from the image.
core::Result<void> build_tray(core::Live& live, platform::Host& host,
                              std::string_view png_bytes = tray_icon_png);

// Rebuilds the menu from the known update and the busy test and puts it on the icon. Any thread.
void refresh_tray_menu(core::Live& live);

// The page reports busy work (with its text) or the end of it; the tray's tooltip and title follow.
core::Result<core::Answer> vn_busy(core::Live& live, bool on, std::string const& title);

// The page that reported busy work is gone (replaced, reloaded or crashed): its report ends with it,
// so the tray and Quit follow what is still running.
void end_page_busy(core::Live& live);

// Ends the program now, whatever the page would say: running transfers are cancelled (their state is
// already on disk, so they resume in a later run) and the process exits with status 0. Signals and
// the end of the session come this way.
void quit_now(core::Live& live, platform::Host& host);

// Sets the check marks of check-style menu items by id. This build has none, so nothing changes.
core::Result<core::Answer> vn_menu_state();

// A tray menu choice, on the main thread: open, about, update or quit.
void on_tray_select(core::Live& live, platform::Host& host, std::string_view id);

} // namespace varnello::shell
