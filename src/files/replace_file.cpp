#include "files/replace_file.hpp"

#include "core/fd_io.hpp"
#include "core/temporary_file.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace varnello::files {

namespace {

core::Unexpected kept_file() {
    return core::Unexpected{core::Error::argument("that is the file being kept")};
}

core::Result<void> write_in_place(std::string const& path,
                                  std::function<core::Result<void>(int fd)> const& fill,
                                  std::optional<core::FileId> keep) {
    // Not truncated on opening: first it must be seen not to be the file kept. Without blocking, so a
    // FIFO with no reader fails instead of holding the thread.
    core::UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)};
    if (!fd)
        return std::unexpected(core::Error::os(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(core::Error::os(errno));
    if (keep && core::file_id(info) == *keep)
        return kept_file();
    if (S_ISREG(info.st_mode) && ::ftruncate(fd.get(), 0) != 0)
        return std::unexpected(core::Error::os(errno));
    int const flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(core::Error::os(errno));
    TRY(fill(fd.get()));
    if (::close(fd.release()) != 0)
        return std::unexpected(core::Error::os(errno));
    return {};
}

} // namespace

core::Result<void> copy_all(int source_fd, int target_fd) {
    bool kernel_copy = true;
    while (kernel_copy) {
        ssize_t const n = ::copy_file_range(source_fd, nullptr, target_fd, nullptr, std::size_t{1} << 30, 0);
        if (n == 0)
            return {};
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // Not every file system pair supports it; the plain loop below copies what is left.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return std::unexpected(core::Error::os(errno));
        kernel_copy = false;
    }
    auto const buffer = std::make_unique<char[]>(1 << 20);
    while (true) {
        ssize_t const n = ::read(source_fd, buffer.get(), 1 << 20);
        if (n == 0)
            return {};
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(core::Error::os(errno));
        }
        TRY(core::write_all(target_fd, {buffer.get(), static_cast<std::size_t>(n)}));
    }
}

core::Result<void> replace_file(std::string const& path,
                                std::function<core::Result<void>(int fd)> const& fill,
                                std::optional<core::FileId> keep) {
    std::string target = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> const resolved{::realpath(path.c_str(), nullptr),
                                                                   &std::free};
        if (resolved)
            target = resolved.get();
    }
    bool const exists = ::stat(target.c_str(), &info) == 0;
    if (exists && keep && core::file_id(info) == *keep)
        return kept_file();
    // Only a regular file can be swapped for another; anything else is written as it is.
    if (exists && !S_ISREG(info.st_mode))
        return write_in_place(target, fill, keep);

    auto temporary = core::TemporaryFile::beside(target, "saving");
    if (!temporary)
        return write_in_place(target, fill, keep);
    if (exists && ::fchmod(temporary->fd(), info.st_mode & 07777) != 0)
        return std::unexpected(core::Error::os(errno));
    TRY(fill(temporary->fd()));
    // Looked at again: the name may have been given to the kept file meanwhile.
    if (keep && core::file_id(target) == *keep)
        return kept_file();
    return std::move(*temporary).move_over(target);
}

} // namespace varnello::files
