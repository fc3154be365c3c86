/*
 * Checks, by owner and mode bits, who can change a folder that code is loaded from, the folders
 * above it and the files in it, and can put one file there with given contents. open_folder walks
 * down from "/" and hands back a descriptor of the last folder; the later steps work through that
 * descriptor and use the path only for messages, so they act on the very folder that was checked.
 * ready_code_file writes before it checks the entries, so a new file is held to the same rules as
 * the rest.
 */
#include "platform/trusted_folder.hpp"

#include "core/fd_io.hpp"
#include "core/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace varnello::platform {

namespace {

core::Unexpected refused(std::filesystem::path const& path, std::string_view why) {
    return core::Unexpected(core::Error::failed(path.string() + " " + std::string{why}));
}

// Nobody else can change what the folder `fd` holds. Others may write a folder above the one code
// is loaded from when it is sticky.
core::Result<void> check_folder(int fd, std::filesystem::path const& path, uid_t user, bool last) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return core::Unexpected(core::Error::os(path.string() + ": ", errno));
    if (!S_ISDIR(info.st_mode))
        return refused(path, "is not a folder");
    // Root's folders are accepted beside the user's own, as root can change everything anyway.
    if (info.st_uid != 0 && info.st_uid != user)
        return refused(path, "belongs to another user");
    bool const others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // A folder such as /tmp with mode 1777 passes on the way down, because in a sticky folder
    // others can't rename or remove an entry they don't own. As the last folder it is refused,
    // since others could still add files to it.
    if (others_write && (last || (info.st_mode & S_ISVTX) == 0))
        return refused(path, "can be changed by other users");
    return {};
}

// The folder, opened from the root down and checked on the way. With `make`, a missing folder is
// made, inside a folder of `user`'s own.
core::Result<core::UniqueFd> open_folder(std::filesystem::path const& folder, uid_t user, bool make) {
    if (!folder.is_absolute())
        return refused(folder, "is not an absolute path");
    std::vector<std::string> names;
    for (auto const& part : folder.relative_path()) {
        std::string name = part.string();
        if (name == "..")
            return refused(folder, "is not a plain path");
        // A trailing slash gives an empty part. Without this filter "/opt/lib/" would have an
        // empty third name, and "lib" would not be treated as the last folder.
        if (!name.empty() && name != ".")
            names.push_back(std::move(name));
    }
    // Folders above are only passed through, and may be closed to reading.
    int const pass = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // The last folder needs a real read descriptor: replace calls fsync on it, which fails on one
    // opened with O_PATH.
    int const read = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    std::filesystem::path at = "/";
    core::UniqueFd dir{::open("/", names.empty() ? read : pass)};
    if (!dir)
        return core::Unexpected(core::Error::os("/: ", errno));
    TRY(check_folder(dir.get(), at, user, names.empty()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        bool const last = i + 1 == names.size();
        at /= names[i];
        // Looked up inside the folder just checked, not by the full path, so renaming a folder
        // higher up can't lead the walk elsewhere.
        core::UniqueFd next{::openat(dir.get(), names[i].c_str(), last ? read : pass)};
        if (!next && errno == ENOENT && make) {
            struct stat info {};
            // EEXIST means that another process made the folder first. Either way it is opened
            // again and goes through check_folder like one that was there before.
            if (::fstat(dir.get(), &info) == 0 && info.st_uid == user &&
                (::mkdirat(dir.get(), names[i].c_str(), 0755) == 0 || errno == EEXIST))
                next.reset(::openat(dir.get(), names[i].c_str(), last ? read : pass));
        }
        if (!next && (errno == ELOOP || errno == ENOTDIR))
            return refused(at, "is a link or not a folder");
        if (!next)
            return core::Unexpected(core::Error::os(at.string() + ": ", errno));
        TRY(check_folder(next.get(), at, user, last));
        dir = std::move(next);
    }
    return dir;
}

core::Result<void> check_entries(int fd, std::filesystem::path const& folder, uid_t user) {
    // Opened anew instead of duplicated, because a duplicate would share its read position with
    // `fd`.
    core::UniqueFd listed{::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    DIR* raw = listed ? ::fdopendir(listed.get()) : nullptr;
    if (raw == nullptr)
        return core::Unexpected(core::Error::os(folder.string() + ": ", errno));
    // closedir closes the descriptor from here on; keeping it in `listed` too would close it
    // twice.
    listed.release();
    std::unique_ptr<DIR, int (*)(DIR*)> const entries{raw, ::closedir};
    while (dirent const* entry = ::readdir(entries.get())) {
        std::string_view const name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // gone since it was listed
            return core::Unexpected(core::Error::os((folder / name).string() + ": ", errno));
        }
        // The link itself was looked at, not its target, so links are refused here along with
        // subfolders.
        if (!S_ISREG(info.st_mode))
            return refused(folder / name, "is not a regular file");
        if (info.st_uid != 0 && info.st_uid != user)
            return refused(folder / name, "belongs to another user");
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return refused(folder / name, "can be changed by other users");
    }
    return {};
}

core::Result<void> check_runs_code(int fd, std::filesystem::path const& folder) {
    struct statvfs info {};
    // The kernel refuses to map a file as executable from such a mount, so loading code from it
    // would fail.
    if (::fstatvfs(fd, &info) == 0 && (info.f_flag & ST_NOEXEC) != 0)
        return refused(folder, "is on a file system that runs no code (noexec)");
    return {};
}

// Whether the file `name` of the folder `fd` holds exactly `bytes`.
bool holds(int fd, std::string const& name, std::string_view bytes) {
    core::UniqueFd file{::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat info {};
    // A file that others may write counts as not held even if its bytes match, so ready_code_file
    // replaces it with one of mode 0644.
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) != bytes.size() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    std::string held(bytes.size(), '\0');
    std::size_t done = 0;
    while (done < held.size()) {
        ssize_t const n =
            ::pread(file.get(), held.data() + done, held.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file has become shorter since its size was taken.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return held == bytes;
}

// Writes `bytes` beside `name` in the folder `fd` and renames them over it, flushed first.
core::Result<void> replace(int fd, std::filesystem::path const& folder, std::string const& name,
                           std::string_view bytes) {
    // Not named like the file: a loader that takes every "*.so" of the folder never sees it half-written.
    std::string const temporary = "." + name + ".new-" + std::to_string(::getpid());
    ::unlinkat(fd, temporary.c_str(), 0); // a leftover of a process that had this id
    core::UniqueFd file{
        ::openat(fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (!file)
        return core::Unexpected(core::Error::os((folder / name).string() + " could not be written: ", errno));
    auto written = core::write_all(file.get(), bytes);
    // The mode given to openat is cut by the umask, so 0644 under a umask of 077 would be 0600;
    // fchmod sets it in full. The fsync comes before the rename so that a crash can't leave the
    // final name on a file whose bytes never reached the disk.
    if (written && (::fchmod(file.get(), 0644) != 0 || ::fsync(file.get()) != 0))
        written = core::Unexpected(core::Error::os(errno));
    // The rename swaps the file in one step, and a process that has the old one mapped keeps it,
    // whereas writing in place would change the code under it.
    if (written && ::renameat(fd, temporary.c_str(), fd, name.c_str()) != 0)
        written = core::Unexpected(core::Error::os(errno));
    if (!written) {
        ::unlinkat(fd, temporary.c_str(), 0);
        return core::Unexpected(
            std::move(written).error().prefixed((folder / name).string() + " could not be written: "));
    }
    ::fsync(fd);
    return {};
}

} // namespace

core::Result<void> check_code_folder(std::filesystem::path const& folder, uid_t user) {
    core::UniqueFd const dir = TRY(open_folder(folder, user, false));
    TRY(check_entries(dir.get(), folder, user));
    return check_runs_code(dir.get(), folder);
}

core::Result<void> ready_code_file(std::filesystem::path const& folder, std::string_view name,
                                   std::string_view bytes, uid_t user) {
    std::string const file{name};
    // For root nothing is made or written: the folder and the file must already be there, and the
    // last fstatat reports a missing file.
    core::UniqueFd const dir = TRY(open_folder(folder, user, user != 0));
    struct stat info {};
    if (::fstat(dir.get(), &info) != 0)
        return core::Unexpected(core::Error::os(folder.string() + ": ", errno));
    // Only a folder of the user's own is written to. In one that belongs to root, the file is
    // taken as it is, without comparing it with `bytes`.
    if (user != 0 && info.st_uid == user && !holds(dir.get(), file, bytes))
        TRY(replace(dir.get(), folder, file, bytes));
    TRY(check_entries(dir.get(), folder, user));
    TRY(check_runs_code(dir.get(), folder));
    if (::fstatat(dir.get(), file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return core::Unexpected(core::Error::os((folder / name).string() + ": ", errno));
    return {};
}

} // namespace varnello::platform
