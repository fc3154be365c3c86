#include "system/install.hpp"

#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace varnello::system {

namespace {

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

// Removes the new file unless it was renamed into place.
struct TemporaryFile {
    std::string path;
    bool keep = false;
    ~TemporaryFile() {
        if (!keep)
            ::unlink(path.c_str());
    }
};

} // namespace

core::Result<void> install_package(VerifiedPackage package, std::filesystem::path const& target) {
    std::string const prefix = "couldn't install the update at " + target.string() + ": ";
    std::filesystem::path const folder = target.parent_path().empty() ? "." : target.parent_path();

    // Same folder, so the rename stays on one file system and is atomic.
    std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    core::UniqueFd fd{::mkostemp(pattern.data(), O_CLOEXEC)};
    if (!fd)
        return std::unexpected(core::Error::os(prefix, errno));
    TemporaryFile temporary{pattern};

    std::string const bytes = std::move(package).release();
    if (auto written = write_all(fd.get(), bytes); !written)
        return std::unexpected(std::move(written).error().prefixed(prefix));
    if (::fchmod(fd.get(), 0755) != 0)
        return std::unexpected(core::Error::os(prefix, errno));
    // Flushed before the rename: a crash must never leave a short program file in place.
    if (::fsync(fd.get()) != 0)
        return std::unexpected(core::Error::os(prefix, errno));
    if (::close(fd.release()) != 0)
        return std::unexpected(core::Error::os(prefix, errno));
    if (::rename(pattern.c_str(), target.c_str()) != 0)
        return std::unexpected(core::Error::os(prefix, errno));
    temporary.keep = true;

    // The rename itself lives in the folder; flush that too so the new program survives a crash.
    if (core::UniqueFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)})
        ::fsync(dir.get());
    return {};
}

} // namespace varnello::system
