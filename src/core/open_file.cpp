#include "core/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace varnello::core {

namespace {

Unexpected not_regular(struct stat const& info) {
    if (S_ISDIR(info.st_mode))
        return Unexpected{Error::os(EISDIR)};
    return Unexpected{Error::failed("not a regular file")};
}

} // namespace

FileId file_id(struct stat const& info) {
    return {info.st_dev, info.st_ino};
}

std::optional<FileId> file_id(std::string const& path) {
    struct stat info {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return file_id(info);
}

Result<UniqueFd> open_regular_file(std::string const& path, struct stat* opened) {
    // The system would read the text only up to a NUL, which names another file.
    if (path.find('\0') != std::string::npos)
        return Unexpected{Error::os(EINVAL)};
    // Looked at first, so that no device is even opened (opening some has effects of its own).
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0)
        return Unexpected{Error::os(errno)};
    if (!S_ISREG(named.st_mode))
        return not_regular(named);
    // Without blocking, in case the name was swapped for a FIFO since.
    UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!fd)
        return Unexpected{Error::os(errno)};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return Unexpected{Error::os(errno)};
    if (!S_ISREG(info.st_mode))
        return not_regular(info);
    if (opened)
        *opened = info;
    // Reads of a regular file never wait on O_NONBLOCK anyway; cleared so the descriptor is plain.
    int const flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Unexpected{Error::os(errno)};
    return fd;
}

} // namespace varnello::core
