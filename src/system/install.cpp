#include "system/install.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace varnello::system {

core::Result<void> install_package(VerifiedPackage package, std::filesystem::path const& target) {
    std::string const prefix = "couldn't install the update at " + target.string() + ": ";
    auto prefixed = [&](core::Error error) { return std::unexpected(std::move(error).prefixed(prefix)); };

    core::TemporaryFile file = std::move(package).release();
    if (::fchmod(file.fd(), 0755) != 0)
        return prefixed(core::Error::os(errno));
    // Flushed before the rename: a crash must never leave a short program file in place.
    if (auto moved = std::move(file).move_over(target.string()); !moved)
        return prefixed(std::move(moved).error());
    return {};
}

} // namespace varnello::system
