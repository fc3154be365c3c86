#include "core/temporary_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace varnello::core {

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
    auto const slash = target.rfind('/');
    std::string const folder = slash == std::string::npos ? std::string{} : target.substr(0, slash + 1);
    std::string_view const name = std::string_view{target}.substr(slash == std::string::npos ? 0 : slash + 1);
    thread_local std::mt19937_64 random{std::random_device{}()};
    // The name is shortened so that it stays within the limit.
    std::string const stem = folder + "." + std::string{name.substr(0, 128)} + "." + std::string{tag} + "-";
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = stem + std::to_string(random() % 1'000'000'000);
        UniqueFd fd{::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
        if (fd)
            return TemporaryFile{std::move(fd), std::move(path)};
        if (errno != EEXIST)
            break;
    }
    return std::unexpected(Error::os(errno));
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
