#include "files/replace_file.hpp"

#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>
#include <string_view>

namespace varnello::files {

namespace {

// A fresh file beside `target`, named after it (shortened so the name stays within the limit) and
// created with the process's default permissions.
core::UniqueFd make_temporary(std::string const& target, std::string& temporary) {
    auto const slash = target.rfind('/');
    std::string const folder = slash == std::string::npos ? std::string{} : target.substr(0, slash + 1);
    std::string_view const name = std::string_view{target}.substr(slash == std::string::npos ? 0 : slash + 1);
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = folder + "." + std::string{name.substr(0, 128)} + ".saving-" +
                    std::to_string(random() % 1'000'000'000);
        core::UniqueFd fd{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
        if (fd || errno != EEXIST)
            return fd;
    }
    return {};
}

core::Result<void> write_in_place(std::string const& path,
                                  std::function<core::Result<void>(int fd)> const& fill) {
    core::UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (!fd)
        return std::unexpected(core::Error::os(errno));
    TRY(fill(fd.get()));
    if (::close(fd.release()) != 0)
        return std::unexpected(core::Error::os(errno));
    return {};
}

} // namespace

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
        TRY(write_all(target_fd, {buffer.get(), static_cast<std::size_t>(n)}));
    }
}

core::Result<void> replace_file(std::string const& path,
                                std::function<core::Result<void>(int fd)> const& fill) {
    std::string target = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> const resolved{::realpath(path.c_str(), nullptr),
                                                                   &std::free};
        if (resolved)
            target = resolved.get();
    }
    bool const exists = ::stat(target.c_str(), &info) == 0;
    // Only a regular file can be swapped for another; anything else is written as it is.
    if (exists && !S_ISREG(info.st_mode))
        return write_in_place(target, fill);

    std::string temporary;
    core::UniqueFd fd = make_temporary(target, temporary);
    if (!fd)
        return write_in_place(target, fill);
    auto result = [&]() -> core::Result<void> {
        if (exists && ::fchmod(fd.get(), info.st_mode & 07777) != 0)
            return std::unexpected(core::Error::os(errno));
        TRY(fill(fd.get()));
        if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
            return std::unexpected(core::Error::os(errno));
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            return std::unexpected(core::Error::os(errno));
        return {};
    }();
    if (!result)
        ::unlink(temporary.c_str());
    return result;
}

} // namespace varnello::files
