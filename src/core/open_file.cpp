#include "core/open_file.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace varnello::core {

namespace {

Unexpected not_regular(struct stat const& info) {
    if (S_ISDIR(info.st_mode))
        return Unexpected{Error::os(EISDIR)};
    return Unexpected{Error::failed("not a regular file")};
}

// Opens `path` only from the kernel's lookup cache: EAGAIN when a part of it would have to be read
// from a disk or asked of a network file system (and EINVAL or ENOSYS on kernels without the flag).
int open_cached(std::string const& path, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_CACHED;
    for (;;) {
        auto const fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

// File systems the kernel itself keeps on a local disk, whose reads wait at most for the disk. Any
// other (network, FUSE, or one not looked at) may wait on a peer or a daemon.
bool disk_file_system(int fd) {
    constexpr std::array<decltype(statfs::f_type), 6> disk{EXT4_SUPER_MAGIC,  XFS_SUPER_MAGIC,
                                                           BTRFS_SUPER_MAGIC, F2FS_SUPER_MAGIC,
                                                           EXFAT_SUPER_MAGIC, MSDOS_SUPER_MAGIC};
    struct statfs info {};
    return ::fstatfs(fd, &info) == 0 && std::ranges::find(disk, info.f_type) != disk.end();
}

// A mount as statx names it. Kernels from 6.8 give an id no later mount gets; older ones one that a
// later mount may get again, which the device number then tells apart unless the same disk is mounted
// anew.
struct MountKey {
    std::uint64_t mount = 0;
    dev_t device = 0;
    bool operator==(MountKey const&) const = default;
};

constexpr unsigned MountIdUnique = 0x4000; // STATX_MNT_ID_UNIQUE, newer than these headers

std::optional<MountKey> mount_key(struct statx const& where) {
    if (!(where.stx_mask & (STATX_MNT_ID | MountIdUnique)))
        return std::nullopt;
    return MountKey{where.stx_mnt_id, makedev(where.stx_dev_major, where.stx_dev_minor)};
}

// Mounts found on a local disk where waiting was allowed. Whether one is can only be asked of the file
// system itself, which a FUSE daemon answers even on a block device (ntfs-3g), so a thread that must
// not wait only looks here.
class DiskMounts {
public:
    void add(MountKey key) {
        std::lock_guard lock{mutex_};
        if (std::ranges::find(known_, key) == known_.end())
            known_.push_back(key);
    }
    bool contains(MountKey key) {
        std::lock_guard lock{mutex_};
        return std::ranges::find(known_, key) != known_.end();
    }

private:
    std::mutex mutex_;
    std::vector<MountKey> known_;
};

DiskMounts& disk_mounts() {
    static DiskMounts mounts;
    return mounts;
}

// The status as cached, which asks nobody. The size isn't asked for: asked, a CIFS mount first waits
// for the file's cached writes to reach its server. The local file systems give it unasked.
bool cached_status(int fd, struct statx& where) {
    return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
                   STATX_TYPE | STATX_INO | STATX_MNT_ID | MountIdUnique, &where) == 0;
}

// The process's own descriptor folder, looked up once, at start so that it never shows up as a new
// descriptor later: reopening a handle through it walks one name rather than "/proc/self/fd/N" from
// the root each time. None in a child forked without exec, which holds its parent's: the numbers
// there name the parent's descriptors. A fork says so through its handler, so that no open asks
// which process it is in.
class DescriptorFolder {
public:
    DescriptorFolder() {
        ::pthread_atfork(nullptr, nullptr, [] { forked_.store(true); });
    }
    int get() const { return forked_.load(std::memory_order_relaxed) ? -1 : fd_.get(); }

private:
    static inline std::atomic<bool> forked_{false};
    UniqueFd fd_{::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC)};
};
DescriptorFolder const descriptor_folder;

} // namespace

bool on_local_disk(int fd) {
    if (!disk_file_system(fd))
        return false;
    struct statx where {};
    if (cached_status(fd, where))
        if (auto const key = mount_key(where))
            disk_mounts().add(*key);
    return true;
}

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

std::optional<FoundFile> find_regular_file_now(std::string const& path) {
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    // The name's file looked at first through a handle that opens nothing, as open_regular_file does.
    // On a local file system the cached status is the file's own, so it serves for the opened file.
    UniqueFd handle{open_cached(path, O_PATH | O_CLOEXEC)};
    struct statx named {};
    if (!handle || !cached_status(handle.get(), named) || !S_ISREG(named.stx_mode) ||
        !(named.stx_mask & STATX_SIZE))
        return std::nullopt;
    if (auto const key = mount_key(named); !key || !disk_mounts().contains(*key))
        return std::nullopt;
    FoundFile found{std::move(handle), {}};
    found.status.st_dev = makedev(named.stx_dev_major, named.stx_dev_minor);
    found.status.st_ino = named.stx_ino;
    found.status.st_mode = named.stx_mode;
    found.status.st_size = static_cast<off_t>(named.stx_size);
    return found;
}

std::optional<UniqueFd> open_found(FoundFile const& found) {
    // Opened through the handle rather than by the name again, which may have been swapped since for
    // one on a mount whose open waits on a peer. O_NONBLOCK stays set: the open doesn't wait for
    // another process's lease, and reads of a regular file on these file systems ignore it.
    int const folder = descriptor_folder.get();
    if (folder < 0)
        return std::nullopt;
    UniqueFd fd{::openat(folder, std::to_string(found.handle.get()).c_str(),
                         O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!fd)
        return std::nullopt;
    return fd;
}

} // namespace varnello::core
