/*
 * Turns the settings store, the launch arguments and the monitors into the values the main window
 * is made from. plan_start is the main path: it picks the start URL, reads the settings, builds
 * the page and bridge scripts and publishes the zoom for start_zoom. Window size and position are
 * worked out separately by start_geometry, which falls back on window_geometry whenever the kept
 * place can't be used. Stored values of the wrong type count as absent, so a damaged setting leads
 * to a default and not to a failed start.
 */
#include "shell/startup.hpp"

#include "core/build_config.hpp"
#include "files/settings_store.hpp"
#include "net/url.hpp"
#include "platform/page_calls.hpp"
#include "shell/bridge_script.hpp"
#include "shell/command_spec.hpp"
#include "shell/deep_link.hpp"
#include "shell/page_script.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace varnello::shell {

namespace {

// Long enough to hold more than "/app?", and only characters that can't break out of the query.
bool is_acceptable_open_on(std::string_view path) {
    if (path.size() <= 4 || !path.starts_with("/app?"))
        return false;
    // Percent signs, hashes, colons and spaces are refused, so "/app?v=transfer&tx=sent" passes
    // while "/app?v=a%20b" does not.
    return std::ranges::all_of(path, [](char c) {
        bool const alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        return alnum || std::string_view{"/?=&-_."}.find(c) != std::string_view::npos;
    });
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int round_to_int(double value) {
    return static_cast<int>(std::lround(value));
}

// Guards zoom_factor, which stays at 1.0 until plan_start has stored the zoom of this run.
std::mutex zoom_mutex;
double zoom_factor = 1.0;

} // namespace

// An "openOn" text comes first, then waiting "picks", then `usual`. An unusable "openOn" text is
// still removed and the choice falls through to the other two; one that is not a string is ignored
// and stays in the store.
std::string choose_start_path(std::filesystem::path const& app_data, platform::Host& host,
                              std::string_view usual) {
    core::Json const settings = files::read_settings(app_data);
    if (auto const open_on = settings.find("openOn"); open_on != settings.end() && open_on->is_string()) {
        // A one-shot request: gone whether or not it is usable. A failed removal changes nothing here.
        (void)files::set_setting(app_data, host, "openOn", std::nullopt);
        // Refers into the local settings read above, so removing the key from the store does not
        // disturb it.
        auto const& path = open_on->get_ref<std::string const&>();
        if (is_acceptable_open_on(path))
            return path;
        if (path == "sent")
            return "/app?v=transfer&tx=sent";
    }
    if (auto const picks = settings.find("picks");
        picks != settings.end() && picks->is_object() && !picks->empty())
        return "/app?v=transfer&tx=send";
    return std::string{usual};
}

std::string theme_text(core::Json const& settings) {
    auto const theme = settings.find("theme");
    if (theme != settings.end() && theme->is_string()) {
        auto const& text = theme->get_ref<std::string const&>();
        if (text == "dark" || text == "light" || text == "system")
            return text;
    }
    return "system";
}

double zoom_of(core::Json const& settings) {
    auto const zoom = settings.find("zoom");
    double const value = zoom != settings.end() && zoom->is_number() ? zoom->get<double>() : 1.0;
    // std::clamp hands NaN back unchanged, since every comparison with it is false, so it has to
    // be caught first.
    if (std::isnan(value))
        return 1.0;
    return std::clamp(value, 0.7, 1.4);
}

// On a 1920 by 1080 monitor at 0,0 nine tenths are 1728 by 972; the width is cut to 1280, and
// centring gives x 320 and y 54. Without a usable monitor the defaults of WindowGeometry stand and
// no position is set.
WindowGeometry window_geometry(std::optional<Monitor> primary) {
    if (!primary || primary->geometry.width <= 0 || primary->geometry.height <= 0)
        return {};
    Area const& monitor = primary->geometry;
    WindowGeometry geometry;
    geometry.width = round_to_int(std::clamp(0.9 * monitor.width, 900.0, 1280.0));
    geometry.height = round_to_int(std::clamp(0.9 * monitor.height, 600.0, 980.0));
    int x = std::max(round_to_int(monitor.x + (monitor.width - geometry.width) * 0.5), monitor.x);
    int y = std::max(round_to_int(monitor.y + (monitor.height - geometry.height) * 0.5), monitor.y);
    // The formula's lower bounds would push the window off a small or scaled screen.
    Area const& work = primary->work_area;
    // On an 800 by 600 monitor the bounds above give 900 by 600; a work area of 800 by 560 brings
    // both the window and its minimum down to 800 by 560.
    if (work.width > 0 && work.height > 0) {
        geometry.width = std::min(geometry.width, work.width);
        geometry.height = std::min(geometry.height, work.height);
        geometry.min_width = std::min(geometry.min_width, work.width);
        geometry.min_height = std::min(geometry.min_height, work.height);
        // The size must already be cut to the work area here: a larger window would put the upper
        // bound below the lower one, which std::clamp does not allow.
        x = std::clamp(x, work.x, work.x + work.width - geometry.width);
        y = std::clamp(y, work.y, work.y + work.height - geometry.height);
    }
    geometry.x = x;
    geometry.y = y;
    return geometry;
}

namespace {

// Touching edges count as inside, so a window exactly as large as the area fits.
bool holds(Area const& area, int x, int y, int width, int height) {
    return x >= area.x && y >= area.y && x + width <= area.x + area.width &&
           y + height <= area.y + area.height;
}

} // namespace

// Each return of the fallback drops the whole kept place, its maximised flag included, so size and
// position never come from different sources.
WindowGeometry start_geometry(std::optional<WindowPlace> const& kept, std::optional<Monitor> primary,
                              std::span<Monitor const> monitors) {
    WindowGeometry fallback = window_geometry(primary);
    if (!kept || kept->width <= 0 || kept->height <= 0)
        return fallback;
    WindowGeometry geometry = fallback;
    geometry.width = kept->width;
    geometry.height = kept->height;
    geometry.maximised = kept->maximised;
    if (!kept->x || !kept->y) {
        geometry.x.reset();
        geometry.y.reset();
        // Testing the size at the work area's own corner makes this a pure size check. The result
        // keeps no position, and its minimum comes from the fallback.
        if (!primary ||
            !holds(primary->work_area, primary->work_area.x, primary->work_area.y, kept->width, kept->height))
            return fallback;
        return geometry;
    }
    // The whole window must lie in one work area. A 1000 wide window kept at x 1500 ends at 2500,
    // so it does not fit a 1920 wide monitor at 0, even if a second monitor continues to the
    // right.
    auto const home = std::ranges::find_if(monitors, [&](Monitor const& m) {
        return holds(m.work_area, *kept->x, *kept->y, kept->width, kept->height);
    });
    if (home == monitors.end())
        return fallback;
    geometry.x = kept->x;
    geometry.y = kept->y;
    // The fallback's minimum was cut to the primary monitor; this window may open on another one.
    geometry.min_width = std::min(MinWindowWidth, home->work_area.width);
    geometry.min_height = std::min(MinWindowHeight, home->work_area.height);
    return geometry;
}

// The two colours equal those in the splash script and have to change together with them, or the
// ground would shift when the script runs. The returned view points at a literal, so it outlives
// `settings`.
std::string_view ground_colour(core::Json const& settings, bool system_is_dark) {
    constexpr std::string_view Dark = "#141416";
    constexpr std::string_view Light = "#f6f6f7";
    auto const theme = settings.find("theme");
    // Both branches are views: mixing a string with "" would make a temporary string to view.
    std::string_view const text = theme != settings.end() && theme->is_string()
                                      ? std::string_view{theme->get_ref<std::string const&>()}
                                      : std::string_view{};
    if (text == "light")
        return Light;
    if (text == "dark")
        return Dark;
    return system_is_dark ? Dark : Light;
}

double start_zoom() {
    std::lock_guard lock{zoom_mutex};
    return zoom_factor;
}

void set_start_zoom(double zoom) {
    std::lock_guard lock{zoom_mutex};
    zoom_factor = zoom;
}

core::Result<StartPlan> plan_start(std::filesystem::path const& app_data, platform::Host& host,
                                   std::string_view site_origin, std::span<std::string const> launch_args,
                                   std::string_view start_path, bool log_failures) {
    StartPlan plan;
    // This may consume the "openOn" request, even when a deep link replaces the page below or the
    // URL fails to parse.
    std::string const path = choose_start_path(app_data, host, start_path);
    auto url = net::parse_url(std::string{site_origin} + path);
    if (!url)
        return core::Unexpected(core::Error::failed("site url"));
    plan.start_url = std::string{url->href()};
    if (auto target = deep_link_target(deep_links_in(launch_args), site_origin))
        plan.start_url = std::move(*target);

    core::Json const settings = files::read_settings(app_data);
    plan.theme = theme_text(settings);
    plan.page_script = page_script(core::Version, site_origin, plan.theme);
    std::vector<std::string_view> byte_commands;
    // The bridge script is told by name which commands answer with bytes.
    for (CommandSpec const& command : command_specs())
        if (command.answer == "ArrayBuffer")
            byte_commands.push_back(command.name);
    plan.bridge_script = bridge_script(platform::BridgeScheme, byte_commands, log_failures);
    plan.zoom = zoom_of(settings);
    set_start_zoom(plan.zoom);
    return plan;
}

} // namespace varnello::shell
