#include "files/settings_store.hpp"

#include "core/safe_write.hpp"
#include "core/unique_fd.hpp"
#include "files/app_data.hpp"
#include "platform/host.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace varnello::files {

namespace {

// Holds the store's folder locked, so that a change (read, change, write) in this or another
// process (the window and a driver, say) starts from the last one's result instead of dropping it.
// Taken on the folder, whose identity the renames of the store file don't change. Where the lock
// can't be had, the change goes on unlocked: each write still replaces the file whole.
class FolderLock {
public:
    explicit FolderLock(std::filesystem::path const& folder)
        : fd_{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)} {
        while (fd_ && ::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

private:
    core::UniqueFd fd_; // closing it lets the lock go
};

} // namespace

core::Result<void> set_setting(std::filesystem::path const& app_data, platform::Host& host,
                               std::string const& key, std::optional<core::Json> value) {
    auto const path = resolve_in_app_data(app_data, core::SettingsFile);
    std::optional<FolderLock> lock;
    if (path)
        lock.emplace(app_data);
    auto loaded = path ? core::load_settings(*path) : core::Result<core::Json>{std::unexpected(path.error())};

    if (key == "theme") {
        bool const is_text = value && value->is_string();
        host.set_theme(platform::theme_of(is_text ? value->get_ref<std::string const&>() : "system"));
    }

    core::Json store = TRY(std::move(loaded));
    if (!value || value->is_null())
        store.erase(key);
    else
        store[key] = std::move(*value);
    std::string const text = core::to_text(store);
    if (text.size() > core::MaxSettingsBytes)
        return std::unexpected(core::Error::failed("the settings would be larger than 16 MiB"));
    return core::write_file_safely(*path, text);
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
