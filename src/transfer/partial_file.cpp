/*
 * Looks after a download's partial file from its claim to its final name. download_paths derives
 * the file names from the target, claim_partial_file opens and locks the partial file,
 * size_partial_file sets its length through the claimed descriptor, and finish_partial_file moves
 * it into place. The claim has to be kept as long as the file is worked on, since closing its
 * descriptor ends the lock.
 */
#include "transfer/partial_file.hpp"

#include "transfer/free_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace varnello::transfer {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t WindowsEpochOffsetSeconds = 11'644'473'600;

std::uint64_t creation_id(int fd) {
    struct statx info {};
    // A file system that keeps no creation time leaves STATX_BTIME out of stx_mask though the call
    // succeeds. A time before 1601 would take the sum below zero.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &info) != 0 || (info.stx_mask & STATX_BTIME) == 0 ||
        info.stx_btime.tv_sec < -static_cast<std::int64_t>(WindowsEpochOffsetSeconds))
        return 0;
    auto const seconds = static_cast<std::uint64_t>(info.stx_btime.tv_sec + WindowsEpochOffsetSeconds);
    // 1970-01-01 00:00:00 gives 11,644,473,600 × 10,000,000 = 116,444,736,000,000,000.
    return seconds * 10'000'000 + info.stx_btime.tv_nsec / 100;
}

std::filesystem::path with_suffix(std::filesystem::path path, char const* suffix) {
    // += appends to the file name itself, where /= would add a folder level: clip.mov becomes
    // clip.mov.vnpart.
    path += suffix;
    return path;
}

// Moves `from` to `to` unless something is at `to`: EEXIST then. File systems without an atomic
// no-replace rename get a hard link and an unlink, which fails the same way.
int rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two can mean that the file system or the kernel doesn't know the no-replace flag; any
    // other error, EEXIST included, is the answer.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return errno;
    // Neither is possible here (some network and FAT file systems): check, then rename.
    std::error_code error;
    if (std::filesystem::symlink_status(to, error).type() != std::filesystem::file_type::not_found)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

DownloadPaths download_paths(std::filesystem::path const& target) {
    return {target, with_suffix(target, ".vnpart"), with_suffix(target, ".vnparts.json"),
            with_suffix(target, ".vnparts.tmp")};
}

core::Result<ClaimedPartial> claim_partial_file(DownloadPaths const& paths, MakeIfMissing make) {
    auto const cannot_open = [&paths](int error) {
        return std::unexpected(core::Error::os("couldn't open " + paths.partial.string() + ": ", error));
    };
    ClaimedPartial claimed;
    // Tried without O_CREAT first, so that `existed` can tell a file found here from one made by
    // the next open.
    claimed.fd.reset(::open(paths.partial.c_str(), O_RDWR | O_CLOEXEC));
    claimed.existed = static_cast<bool>(claimed.fd);
    if (!claimed.fd && errno == ENOENT && make == MakeIfMissing::yes)
        claimed.fd.reset(::open(paths.partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!claimed.fd) {
        // Missing and not to be made is no failure: the claim comes back with an empty descriptor
        // and no lock.
        if (errno == ENOENT && make == MakeIfMissing::no)
            return claimed;
        return cannot_open(errno);
    }
    struct stat info {};
    if (::fstat(claimed.fd.get(), &info) != 0)
        return cannot_open(errno);
    if (!S_ISREG(info.st_mode))
        return cannot_open(EISDIR);
    // Zeroed l_start and l_len cover the file to its end however far it grows, and an open file
    // description lock needs l_pid to be 0.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(claimed.fd.get(), F_OFD_SETLK, &whole) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return std::unexpected(
                core::Error::failed("another download is using " + paths.partial.string()));
        return cannot_open(errno);
    }
    claimed.id = creation_id(claimed.fd.get());
    return claimed;
}

core::Result<void> size_partial_file(ClaimedPartial const& claimed, DownloadPaths const& paths,
                                     std::uint64_t size_bytes) {
    int const fd = claimed.fd.get();
    std::string const room = "couldn't make room for " + paths.target.string() + ": ";
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::unexpected(core::Error::os(room, errno));
    // fallocate never shrinks a file, so a longer one is cut first. Bytes below size_bytes stay as
    // they are, which keeps the pieces already there.
    if (static_cast<std::uint64_t>(info.st_size) > size_bytes &&
        ::ftruncate(fd, static_cast<off_t>(size_bytes)) != 0)
        return std::unexpected(core::Error::os(room, errno));
    // fallocate refuses a length of 0, and for an empty file the cut above is enough.
    if (size_bytes > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(size_bytes)) != 0) {
        // Without reservation support the length alone is set; the disk fills as the pieces come.
        if (errno != EOPNOTSUPP || ::ftruncate(fd, static_cast<off_t>(size_bytes)) != 0)
            return std::unexpected(core::Error::os(room, errno));
    }
    return {};
}

core::Result<std::filesystem::path> finish_partial_file(DownloadPaths const& paths) {
    std::size_t const limit = name_limit(paths.target.parent_path());
    for (std::uint64_t n = 1;; ++n) {
        std::filesystem::path const candidate =
            n == 1 ? paths.target : numbered_variant(paths.target, n, limit);
        int const error = rename_no_replace(paths.partial, candidate);
        if (error == 0)
            return candidate;
        // Only a taken name leads to the next number: with clip.mov and clip 2.mov there, the
        // third round tries clip 3.mov.
        if (error != EEXIST)
            return std::unexpected(core::Error::os("couldn't finish " + paths.target.string() + ": ", error));
    }
}

} // namespace varnello::transfer
