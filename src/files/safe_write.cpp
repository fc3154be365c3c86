#include "files/safe_write.hpp"

#include "core/unique_fd.hpp"
#include "platform/known_folders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace varnello::files {

namespace {

// One lock per target file, held across write and rename. Entries stay for the process's life;
// there are only a handful of store files.
std::mutex& lock_for(std::filesystem::path const& path) {
    static std::mutex table_mutex;
    static std::map<std::filesystem::path, std::unique_ptr<std::mutex>> table;
    std::lock_guard lock{table_mutex};
    auto& entry = table[path];
    if (!entry)
        entry = std::make_unique<std::mutex>();
    return *entry;
}

core::Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t const n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(core::Error::os(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

core::Result<std::filesystem::path> resolve_in_app_data(std::filesystem::path const& app_data,
                                                        std::string_view file_name) {
    if (app_data.empty()) {
        // Empty means the platform couldn't name the folder; its own reason is the answer.
        auto named = platform::app_data_dir();
        return std::unexpected(named ? core::Error::failed("can't find the application data folder")
                                     : std::move(named).error());
    }
    std::error_code error;
    std::filesystem::create_directories(app_data, error);
    if (error)
        return std::unexpected(core::Error::os(error.value()));
    return app_data / file_name;
}

core::Result<void> write_file_safely(std::filesystem::path const& path, std::string_view bytes) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";

    std::lock_guard lock{lock_for(path)};
    core::UniqueFd fd{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (!fd)
        return std::unexpected(core::Error::os(errno));
    if (auto written = write_all(fd.get(), bytes); !written)
        return written;
    // Without the flush a crash after the rename could leave an empty file in place of the old one.
    if (::fsync(fd.get()) != 0)
        return std::unexpected(core::Error::os(errno));
    if (::close(fd.release()) != 0)
        return std::unexpected(core::Error::os(errno));
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return std::unexpected(core::Error::os(errno));
    return {};
}

} // namespace varnello::files
