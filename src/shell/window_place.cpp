/*
 * Stores the main window's last place as a small JSON object and reads it back with checks. A bad
 * size rejects the whole file, while a bad position costs only the position. Whether the place
 * still fits a monitor is not judged here.
 */
#include "shell/window_place.hpp"

#include "core/json.hpp"
#include "core/safe_write.hpp"

namespace varnello::shell {

namespace {

// X11 coordinates are 16-bit.
constexpr int Largest = 32767;

std::optional<int> int_of(core::Json const& object, char const* key, int low, int high) {
    auto const found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    // Compared at 64 bits before narrowing, so 40000 is refused and not wrapped. A fraction such
    // as 800.5 was already turned away above.
    auto const value = found->get<std::int64_t>();
    if (value < low || value > high)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

std::filesystem::path window_place_file(std::filesystem::path const& app_data) {
    return app_data / "window.json";
}

std::optional<platform::WindowPlace> read_window_place(std::filesystem::path const& file) {
    auto const text = core::read_small_file(file, 4096);
    if (!text)
        return std::nullopt;
    auto const json = core::parse_json(*text);
    if (!json || !json->is_object())
        return std::nullopt;
    platform::WindowPlace place;
    auto const width = int_of(*json, "width", 1, Largest);
    auto const height = int_of(*json, "height", 1, Largest);
    if (!width || !height)
        return std::nullopt;
    place.width = *width;
    place.height = *height;
    place.x = int_of(*json, "x", -Largest, Largest);
    place.y = int_of(*json, "y", -Largest, Largest);
    // Half a position is useless, so one bad coordinate drops both.
    if (!place.x || !place.y) {
        place.x.reset();
        place.y.reset();
    }
    auto const maximised = json->find("maximised");
    place.maximised = maximised != json->end() && maximised->is_boolean() && maximised->get<bool>();
    return place;
}

core::Result<void> keep_window_place(std::filesystem::path const& file, platform::WindowPlace const& place) {
    core::Json json = core::Json::object();
    // Without both coordinates the keys are left out, which reads back as a place with no
    // position.
    if (place.x && place.y) {
        json["x"] = *place.x;
        json["y"] = *place.y;
    }
    json["width"] = place.width;
    json["height"] = place.height;
    json["maximised"] = place.maximised;
    std::error_code failed;
    // Its error is not looked at; the result comes from the write alone.
    std::filesystem::create_directories(file.parent_path(), failed);
    return core::write_file_safely(file, core::to_text(json));
}

} // namespace varnello::shell
