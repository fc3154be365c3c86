/*
 * Builds in-memory files, one kind from bytes at hand and one from a range of an open descriptor.
 * Both create a memfd, fill it and then seal its size, and the caller owns the descriptor that
 * comes back. A failure at any step gives an error instead of a partly filled file.
 */
#include "platform/memory_file.hpp"

#include "core/fd_io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace varnello::platform {

namespace {

core::Result<core::UniqueFd> new_memory_file() {
    core::UniqueFd fd{::memfd_create("varnello-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
    if (!fd)
        return std::unexpected(core::Error::os("no memory for the answer: ", errno));
    return fd;
}

// Must come after the writing, since F_SEAL_GROW makes a write past the current end fail.
// F_SEAL_SEAL then fixes the set of seals.
core::Result<core::UniqueFd> sealed(core::UniqueFd fd) {
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return std::unexpected(core::Error::os("the answer's memory could not be sealed: ", errno));
    return fd;
}

} // namespace

core::Result<core::UniqueFd> memory_file(std::string_view bytes) {
    auto fd = TRY(new_memory_file());
    if (auto written = core::write_all(fd.get(), bytes); !written)
        return std::unexpected(std::move(written).error().prefixed("no memory for the answer: "));
    return sealed(std::move(fd));
}

core::Result<core::UniqueFd> memory_file(int from, std::uint64_t offset, std::uint64_t count,
                                         std::string const& path) {
    auto const limit = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    // Subtracts because offset + count could wrap around: 10 plus 2^64 - 5 would come out as 5.
    if (offset > limit || count > limit - offset)
        return std::unexpected(core::Error::os("couldn't read " + path + ": ", EINVAL));
    auto fd = TRY(new_memory_file());
    auto at = static_cast<off_t>(offset);
    std::uint64_t left = count;
    while (left > 0) {
        // One call moves at most about 2 GiB.
        auto const step = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t{1} << 30));
        // Moves `at` on by what was copied and leaves the file position of `from` alone. It may
        // copy less than `step`, hence the loop.
        ssize_t const moved = ::sendfile(fd.get(), from, &at, step);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return std::unexpected(core::Error::os("couldn't read " + path + ": ", errno));
        // The file ends before the requested range does.
        if (moved == 0)
            return std::unexpected(core::Error::failed("couldn't read " + path + ": early eof"));
        left -= static_cast<std::uint64_t>(moved);
    }
    return sealed(std::move(fd));
}

} // namespace varnello::platform
