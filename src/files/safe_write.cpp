/*
 * Replaces files whole under a lock per target and reads small ones back within a size limit. A
 * write locks its target, fills the temporary file and only then renames it over the target, so a
 * reader that opens the path gets the old content or the new, not a part. The locks live in one
 * table of this process, so they order its threads but not other processes.
 */
#include "files/safe_write.hpp"

#include "core/fd_io.hpp"
#include "core/temporary_file.hpp"
#include "core/unique_fd.hpp"
#include "platform/known_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace varnello::files {

namespace {

// One lock per target file, held across write and rename. Entries stay for the process's life;
// there is one per store file and per project written in this run.
std::mutex& lock_for(std::filesystem::path const& path) {
    // Guards the table only and is released on return, so a slow write to one file doesn't hold up
    // writers of others. The returned reference stays valid because no entry is erased.
    static std::mutex table_mutex;
    static std::map<std::filesystem::path, std::unique_ptr<std::mutex>> table;
    std::lock_guard lock{table_mutex};
    auto& entry = table[path];
    if (!entry)
        entry = std::make_unique<std::mutex>();
    return *entry;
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
    return write_file_safely(path, bytes, temporary);
}

core::Result<void> write_file_safely(std::filesystem::path const& path, std::string_view bytes,
                                     std::filesystem::path const& temporary) {
    // Taken before the open, since O_TRUNC would empty a temporary file another writer is still
    // filling. The lock goes by path, so different targets must not share a temporary.
    std::lock_guard lock{lock_for(path)};
    core::UniqueFd fd{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (!fd)
        return std::unexpected(core::Error::os(errno));
    TRY(core::write_all(fd.get(), bytes));
    return core::flush_and_rename(std::move(fd), temporary, path);
}

std::optional<std::string> read_small_file(std::filesystem::path const& path, std::size_t max_bytes) {
    // O_NONBLOCK lets the open of a fifo return at once; the type is known only from the fstat
    // that follows.
    core::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (!fd)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return std::nullopt;
    // One byte beyond the size seen, so the end shows without growing; the file may change meanwhile.
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t done = 0;
    while (true) {
        if (done == text.size()) {
            if (done > max_bytes)
                return std::nullopt;
            // This has to grow, as a read into no room returns 0 and would pass for the end. A
            // file seen at 10 bytes that fills its 11 goes on with 4096, or with max_bytes + 1 if
            // that is less; the one extra byte is what shows a file to be too large.
            text.resize(std::min(max_bytes + 1, std::max<std::size_t>(done * 2, 4096)));
        }
        ssize_t const n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done > max_bytes)
        return std::nullopt;
    text.resize(done);
    return text;
}

} // namespace varnello::files
