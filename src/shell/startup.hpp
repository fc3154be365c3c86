#pragma once

#include "core/json.hpp"
#include "platform/host.hpp"
#include "platform/window_spec.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnello::shell {

// The decisions the start-up hook takes before any window exists. Both backends use them, so they
// need nothing but the settings store.

// The path and query under the site origin that the window opens first: `usual` unless the store
// asks for another page. Consumes a one-shot "openOn" request from the store.
std::string choose_start_path(std::filesystem::path const& app_data, platform::Host& host,
                              std::string_view usual = "/app");

// "dark", "light" or "system": the theme text the page script starts from.
std::string theme_text(core::Json const& settings);

// The stored zoom clamped to 0.7..1.4; 1.0 when it is not a number.
double zoom_of(core::Json const& settings);

using platform::Area;
using platform::Monitor;
using platform::WindowPlace;

inline constexpr int MinWindowWidth = 900;
inline constexpr int MinWindowHeight = 600;

struct WindowGeometry {
    int width = 1280;
    int height = 900;
    std::optional<int> x; // no position when there was no monitor, or none was kept
    std::optional<int> y;
    int min_width = MinWindowWidth;
    int min_height = MinWindowHeight;
    bool maximised = false;
};

// Centred on the primary monitor, never left of or above it, and never larger than its work area:
// on a small or scaled screen the window and its minimum shrink to fit.
WindowGeometry window_geometry(std::optional<Monitor> primary);

// Where the window opens: the kept place when it still fits inside one monitor's work area (a kept
// place without a position needs only to fit the primary one), else window_geometry.
WindowGeometry start_geometry(std::optional<WindowPlace> const& kept, std::optional<Monitor> primary,
                              std::span<Monitor const> monitors);

// The colour behind the page before it paints, as "#rrggbb".
std::string_view ground_colour(core::Json const& settings, bool system_is_dark);

// The zoom applied at start; written once by the start-up hook.
double start_zoom();
void set_start_zoom(double zoom);

// Everything the main window is made from.
struct StartPlan {
    std::string start_url;
    std::string theme; // "dark", "light" or "system"
    double zoom = 1.0;
    std::string page_script;   // desktop info and splash, in the main world
    std::string bridge_script; // window.__VN_IPC, in the main world
};

// Reads the store afresh and builds the plan; a deep link among the launch arguments (program path
// first) replaces the start URL, and the window opens `start_path` when neither it nor the store asks
// for another page. With `log_failures` failed calls show in the page's console. Fails with "site url" when
// the start URL does not parse (only a wrong build can do that).
core::Result<StartPlan> plan_start(std::filesystem::path const& app_data, platform::Host& host,
                                   std::string_view site_origin,
                                   std::span<std::string const> launch_args = {},
                                   std::string_view start_path = "/app", bool log_failures = false);

} // namespace varnello::shell
