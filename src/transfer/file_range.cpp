/*
 * Opens, positions and reads files with blocking system calls, turning failures into a
 * core::Error. seek_to moves the descriptor's own position, while read_exact passes its offset
 * with each pread and neither uses nor moves that position.
 */
#include "transfer/file_range.hpp"

#include "core/open_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <limits>

namespace varnello::transfer {

core::Result<core::UniqueFd> open_for_reading(std::string const& path) {
    auto fd = core::open_regular_file(path);
    if (!fd)
        return std::unexpected(std::move(fd).error().prefixed("couldn't open " + path + ": "));
    return fd;
}

core::Result<void> seek_to(int fd, std::uint64_t offset) {
    // Checked before the cast: with a 64-bit off_t, 2^63 would turn into a negative offset.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return std::unexpected(core::Error::os(EINVAL));
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        return std::unexpected(core::Error::os(errno));
    return {};
}

core::Result<void> read_exact(int fd, std::uint64_t at, std::size_t count, std::string& out,
                              std::string const& path) {
    int failure = 0;
    bool early_eof = false;
    // Filled in place: no zeroing of a buffer that the read overwrites anyway.
    out.resize_and_overwrite(count, [&](char* data, std::size_t) {
        std::size_t done = 0;
        while (done < count) {
            // pread may give fewer bytes than asked: of 10 wanted at 100, a first read of 6 is
            // followed by one of 4 at 106.
            ssize_t const n = ::pread(fd, data + done, count - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failure = errno;
                break;
            }
            if (n == 0) {
                early_eof = true;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // The length `out` ends with: after a failure it holds just the bytes read so far.
        return done;
    });
    if (failure != 0)
        return std::unexpected(core::Error::os("couldn't read " + path + ": ", failure));
    if (early_eof)
        return std::unexpected(core::Error::failed("couldn't read " + path + ": early eof"));
    return {};
}

} // namespace varnello::transfer
