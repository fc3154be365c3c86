#include "core/temporary_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>

namespace varnello::core {

namespace {

struct Named {
    std::string folder; // with its final slash; empty for the working folder
    std::string stem;   // the names' start, up to the random part
};

Named named_beside(std::string const& target, std::string_view tag) {
    auto const slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string{} : target.substr(0, slash + 1);
    std::string_view const name = std::string_view{target}.substr(slash == std::string::npos ? 0 : slash + 1);
    // The name is shortened so that it stays within the limit.
    std::string stem{"."};
    stem.append(name.substr(0, 128)).append(".").append(tag).append("-");
    return {std::move(folder), std::move(stem)};
}

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

} // namespace

Result<void> flush_and_rename(UniqueFd fd, std::string const& temporary, std::string const& target) {
    // Without the flush a crash after the rename could leave an empty file in place of the old one.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
        return std::unexpected(Error::os(errno));
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return std::unexpected(Error::os(errno));
    auto const slash = target.rfind('/');
    std::string const folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    if (UniqueFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)})
        ::fsync(dir.get());
    return {};
}

Result<TemporaryFile> TemporaryFile::beside(std::string const& target, std::string_view tag, mode_t mode) {
    auto const named = named_beside(target, tag);
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = named.folder + named.stem + std::to_string(random() % 1'000'000'000);
        UniqueFd fd{::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
        if (fd) {
            // A lock that can't be had (a file system without them) only weakens the sweep's test.
            ::flock(fd.get(), LOCK_EX | LOCK_NB);
            return TemporaryFile{std::move(fd), std::move(path)};
        }
        if (errno != EEXIST)
            break;
    }
    return std::unexpected(Error::os(errno));
}

void TemporaryFile::remove_leftovers(std::string const& target, std::string_view tag) {
    auto const named = named_beside(target, tag);
    std::unique_ptr<DIR, DirCloser> const dir{::opendir(named.folder.empty() ? "." : named.folder.c_str())};
    if (!dir)
        return;
    int const dir_fd = ::dirfd(dir.get());
    while (dirent const* entry = ::readdir(dir.get())) {
        std::string_view const name = entry->d_name;
        if (!name.starts_with(named.stem) || !is_digits(name.substr(named.stem.size())))
            continue;
        UniqueFd fd{::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        // Held by a run that is still writing it.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        ::unlinkat(dir_fd, entry->d_name, 0);
    }
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_{std::move(other.fd_)}, path_{std::exchange(other.path_, {})} {}

TemporaryFile::~TemporaryFile() {
    if (!path_.empty())
        ::unlink(path_.c_str());
}

Result<void> TemporaryFile::move_over(std::string const& target) && {
    TRY(flush_and_rename(std::move(fd_), path_, target));
    path_.clear();
    return {};
}

} // namespace varnello::core
