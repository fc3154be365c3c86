#include "files/settings_store.hpp"

#include "files/safe_write.hpp"
#include "platform/host.hpp"

#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace varnello::files {

namespace {

constexpr std::string_view StoreFile = "state.json";

// The store as the next write should start from. A missing file or one that doesn't hold a JSON
// object counts as empty (a damaged store is replaced), but a file that exists and can't be read
// is an error: treating it as empty would wipe every setting on the next write.
core::Result<core::Json> load_store(std::filesystem::path const& app_data) {
    auto path = TRY(resolve_in_app_data(app_data, StoreFile));
    core::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!fd) {
        if (errno == ENOENT)
            return core::Json::object();
        return std::unexpected(core::Error::os(errno));
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t const n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(core::Error::os(errno));
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    auto value = core::parse_json(text);
    if (!value || !value->is_object())
        return core::Json::object();
    return std::move(*value);
}

} // namespace

core::Json read_settings(std::filesystem::path const& app_data) {
    return load_store(app_data).value_or(core::Json::object());
}

core::Result<void> set_setting(std::filesystem::path const& app_data, platform::Host& host,
                               std::string const& key, std::optional<core::Json> value) {
    auto loaded = load_store(app_data);

    if (key == "theme") {
        bool const is_text = value && value->is_string();
        host.set_theme(platform::theme_of(is_text ? value->get_ref<std::string const&>() : "system"));
    }

    core::Json store = TRY(std::move(loaded));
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
