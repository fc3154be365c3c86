#pragma once

#include "core/unique_fd.hpp"
#include "platform/host.hpp"
#include "platform/page_calls.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnello::platform {

// A rectangle in logical pixels.
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A monitor: all of it, and the part of it windows may fill (without panels and docks).
struct Monitor {
    Area geometry;
    Area work_area;
};

// Where the user left the main window: its size and place while not maximised (no place where the
// display gives windows none, as under Wayland) and whether it was maximised.
struct WindowPlace {
    std::optional<int> x;
    std::optional<int> y;
    int width = 0;
    int height = 0;
    bool maximised = false;
};

enum class NavigationDecision { Load, OpenOutside, Refuse };

// Where a download started by the page itself goes, and what happens when it ends. Called on the
// main thread.
struct DownloadHooks {
    // Address, proposed file name and the bytes the web view adds to the name of a file it is still
    // writing; answers the path to save to, or nothing to refuse the download.
    std::function<std::optional<std::string>(std::string const& url, std::string const& proposed_name,
                                             std::size_t reserved)>
        started;
    std::function<void(std::string const& url, bool ok, std::optional<std::string> path)> finished;
};

// Everything the main window is made from. Callbacks run on the main thread.
struct WindowSpec {
    std::string label;
    std::string title;
    std::string url;
    int width = 1280;
    int height = 900;
    std::optional<int> x;
    std::optional<int> y;
    int min_width = 900;
    int min_height = 600;
    bool maximised = false;
    // Told where the window is as it goes away, to open there next time.
    std::function<void(WindowPlace const& place)> keep_place;
    double zoom = 1.0;
    // The zoom the user chose with the keys, within 0.7 to 1.4, to start with next time.
    std::function<void(double zoom)> keep_zoom;
    // Ctrl+Q: the same as the tray's Quit.
    std::function<void()> quit;
    std::string page_script;   // main frame, before the page's scripts
    std::string bridge_script; // likewise; defines the page's side of the bridge
    // The colour behind the page, "#rrggbb", given whether the system theme is dark.
    std::function<std::string(bool system_is_dark)> ground_colour;
    std::optional<WindowTheme> theme;
    std::function<NavigationDecision(std::string const& target)> navigation;
    // The origin of the pages the top frame shows, as the engine serialises it. A top-frame request for
    // an http(s) address elsewhere is stopped before it leaves, and `navigation` then says whether the
    // desktop opens it.
    std::string site_origin;
    // The window may be driven over WebDriver (a developer's run only).
    bool automation = false;
    // Asked on a close request: true keeps the program running with the window hidden (minimised
    // where the desktop shows no tray to bring it back from).
    std::function<bool()> hide_on_close;
    // The top frame shows another document than before (a navigation, a reload, a page of the
    // program's own, or none after its web process ended): what the page that went had claimed ends.
    std::function<void()> page_replaced;
    PageCallHandler page_calls;
    PageCallGate page_call_gate;
    // Raw answers this large, and every file range answer, go to the page as a URL it fetches them
    // from, when the hook gives one (taking the bytes or the range), readable by the calling frame's
    // origin; the bridge's own channel moves large bodies slowly. Main thread.
    std::size_t raw_link_from_bytes = std::size_t{1} << 20;
    std::function<std::optional<std::string>(core::Answer& answer, std::string const& origin)>
        raw_answer_link;
    // Takes the bytes behind such a link for the top frame's bridge, which maps them rather than
    // fetching them: given the link and the address of the page that asks, answers a memory file
    // holding them, or the failure. The answer may come on any thread.
    using RawTaken = std::function<void(core::Result<core::UniqueFd>)>;
    using RawTakeHook =
        std::function<void(std::string const& link, std::string const& page_uri, RawTaken taken)>;
    RawTakeHook raw_answer_take;
    // The call that hands one event (name, JSON payload) to the page's listeners.
    std::function<std::string(std::string_view event, std::string_view payload_json)> event_script;
    DownloadHooks downloads;
};

} // namespace varnello::platform
