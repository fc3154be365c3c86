#include "core/safe_write.hpp"

#include "core/fd_io.hpp"
#include "core/open_file.hpp"
#include "core/temporary_file.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace varnello::core {

namespace {

// One lock per target written through a fixed temporary name, held across write and rename. Entries
// stay for the process's life; there is one per file written that way in this run.
std::mutex& lock_for(std::filesystem::path const& path) {
    static std::mutex table_mutex;
    static std::map<std::filesystem::path, std::unique_ptr<std::mutex>> table;
    std::lock_guard lock{table_mutex};
    auto& entry = table[path];
    if (!entry)
        entry = std::make_unique<std::mutex>();
    return *entry;
}

} // namespace

Result<void> write_file_safely(std::filesystem::path const& path, std::string_view bytes) {
    auto temporary = TRY(TemporaryFile::beside(path.string(), "tmp", 0644));
    TRY(write_all(temporary.fd(), bytes));
    return std::move(temporary).move_over(path.string());
}

Result<void> write_file_safely(std::filesystem::path const& path, std::string_view bytes,
                               std::filesystem::path const& temporary) {
    std::lock_guard lock{lock_for(path)};
    UniqueFd fd{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (!fd)
        return std::unexpected(Error::os(errno));
    TRY(write_all(fd.get(), bytes));
    return flush_and_rename(std::move(fd), temporary, path);
}

std::optional<std::string> read_small_file(std::filesystem::path const& path, std::size_t max_bytes) {
    auto const fd = open_regular_file(path.string());
    if (!fd)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return std::nullopt;
    // One byte beyond the size seen, so the end shows without growing; the file may change meanwhile.
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t done = 0;
    while (true) {
        if (done == text.size()) {
            if (done > max_bytes)
                return std::nullopt;
            text.resize(std::min(max_bytes + 1, std::max<std::size_t>(done * 2, 4096)));
        }
        ssize_t const n = ::read(fd->get(), text.data() + done, text.size() - done);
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

} // namespace varnello::core
