/*
 * Tells the page which program opens MXF files and what to do about it, and records that the user
 * has been asked. vn_mxf_default combines the system's current holder with the stored "mxfAsked"
 * flag into a plan; vn_mxf_claim sets that flag, so a later plan no longer says "ask".
 */
#include "system/camera_files.hpp"

#include "core/json.hpp"
#include "files/settings_store.hpp"
#include "platform/child_process.hpp"
#include "platform/host.hpp"

#include <algorithm>

namespace varnello::system {

namespace {

std::string_view trim(std::string_view text) {
    auto const first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto const lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

bool asked(std::filesystem::path const& app_data) {
    auto const settings = files::read_settings(app_data);
    auto const found = settings.find("mxfAsked");
    return found != settings.end() && found->is_boolean() && found->get<bool>();
}

} // namespace

std::optional<std::string> mxf_holder() {
    // A program that can't be run or that exits with an error looks the same as no holder, which
    // makes the plan "take".
    auto const result = platform::run_program({"xdg-mime", "query", "default", "application/mxf"});
    if (!result || result->exit_code != 0)
        return std::nullopt;
    // One desktop entry id on the first line.
    std::string_view line = result->out;
    // With no line break find gives npos, and substr then keeps the whole text.
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (line.empty())
        return std::nullopt;
    return std::string{line};
}

// A missing or blank holder gives "take" even if the user was asked before. Another program's
// entry gives "ask" at first and "keep" once the flag is set.
std::string_view mxf_plan(std::optional<std::string> const& holder, bool asked) {
    if (!holder || trim(*holder).empty())
        return "take";
    if (equals_ignoring_ascii_case(trim(*holder), OurDesktopEntry) || asked)
        return "keep";
    return "ask";
}

core::Result<core::Answer> vn_mxf_default(std::filesystem::path const& app_data) {
    auto const holder = mxf_holder();
    bool const was_asked = asked(app_data);
    core::Json state = {
        {"asked", was_asked},
        {"dev", false},
        {"holder", holder ? core::Json(*holder) : core::Json()},
        {"ours", OurDesktopEntry},
        {"plan", mxf_plan(holder, was_asked)},
        {"platform", "linux"},
        {"varnello", holder && equals_ignoring_ascii_case(*holder, OurDesktopEntry)},
    };
    return core::Answer::json(state);
}

core::Result<core::Answer> vn_mxf_claim(std::filesystem::path const& app_data, platform::Host& host,
                                        std::optional<std::string> const& answer) {
    // The answer still counts when the store can't be written; the page asks again next run then.
    (void)files::set_setting(app_data, host, "mxfAsked", core::Json(true));
    // Only "later" stops here; a missing answer or any other text goes on to open the settings.
    if (answer == "later")
        return core::Answer::json(core::Json("later"));
    (void)host.open_default_apps_settings();
    return core::Answer::json(core::Json("settings"));
}

// Always an error, whose message is the instruction itself.
core::Result<core::Answer> vn_default_for_camera_files() {
    return std::unexpected(core::Error::failed(
        "On Linux: right-click an MXF file, Open With, pick Varnello and make it the default."));
}

} // namespace varnello::system
