#include "files/settings_store.hpp"

#include "files/safe_write.hpp"
#include "platform/host.hpp"

#include <fstream>
#include <sstream>

namespace varnello::files {

namespace {

constexpr std::string_view StoreFile = "state.json";

std::optional<std::string> read_whole(std::filesystem::path const& path) {
    std::ifstream in{path, std::ios::binary};
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(text).str();
}

} // namespace

core::Json read_settings(std::filesystem::path const& app_data) {
    auto const empty = core::Json::object();
    auto path = resolve_in_app_data(app_data, StoreFile);
    if (!path)
        return empty;
    auto text = read_whole(*path);
    if (!text)
        return empty;
    auto value = core::parse_json(*text);
    if (!value || !value->is_object())
        return empty;
    return std::move(*value);
}

core::Result<void> set_setting(std::filesystem::path const& app_data, platform::Host& host,
                               std::string const& key, std::optional<core::Json> value) {
    core::Json store = read_settings(app_data);

    if (key == "theme") {
        bool const is_text = value && value->is_string();
        host.set_theme(platform::theme_of(is_text ? value->get_ref<std::string const&>() : "system"));
    }

    if (!value || value->is_null())
        store.erase(key);
    else
        store[key] = std::move(*value);

    auto path = TRY(resolve_in_app_data(app_data, StoreFile));
    return write_file_safely(path, core::to_text(store));
}

core::Result<core::Answer> vn_store_get(std::filesystem::path const& app_data, std::string const& key) {
    core::Json const store = read_settings(app_data);
    auto const found = store.find(key);
    return found == store.end() ? core::Answer::null() : core::Answer::json(*found);
}

core::Result<core::Answer> vn_store_set(std::filesystem::path const& app_data, platform::Host& host,
                                        std::string const& key, std::optional<core::Json> value) {
    TRY(set_setting(app_data, host, key, std::move(value)));
    return core::Answer::null();
}

} // namespace varnello::files
