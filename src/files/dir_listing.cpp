/*
 * Reads a folder in bulk with getdents64 into one string of names and a vector of entries that
 * point into it by offset. The kind comes from the listing's type byte; where that is unknown,
 * kind_at can get it from the metadata instead.
 */
#include "files/dir_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace varnello::files {

namespace {

EntryKind kind_of_type(unsigned char type) {
    switch (type) {
    case DT_REG:
        return EntryKind::File;
    case DT_DIR:
        return EntryKind::Folder;
    case DT_LNK:
        return EntryKind::Link;
    case DT_UNKNOWN:
        return EntryKind::Unknown;
    default:
        return EntryKind::Other;
    }
}

} // namespace

bool Listing::read(int dir_fd) {
    names_.clear();
    entries_.clear();
    // Large reads keep the number of system calls low on big folders.
    alignas(dirent64) static thread_local std::array<std::byte, 64 * 1024> buffer;
    while (true) {
        // Reading starts at the handle's current position and moves it on, so a full listing needs
        // a handle that hasn't been read yet.
        ssize_t const n = ::getdents64(dir_fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        for (ssize_t at = 0; at < n;) {
            auto const* entry = reinterpret_cast<dirent64 const*>(buffer.data() + at);
            // Advanced before the name is looked at, so that skipping "." or ".." still moves on.
            at += entry->d_reclen;
            std::string_view const name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // Offsets stay good when names_ grows and moves. After "a.txt" and its NUL the next
            // name starts at 6.
            entries_.push_back({static_cast<std::uint32_t>(names_.size()),
                                static_cast<std::uint32_t>(name.size()), kind_of_type(entry->d_type)});
            names_.append(name);
            names_ += '\0';
        }
    }
}

EntryKind kind_at(int dir_fd, char const* name) {
    struct stat info {};
    if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::Unknown;
    if (S_ISREG(info.st_mode))
        return EntryKind::File;
    if (S_ISDIR(info.st_mode))
        return EntryKind::Folder;
    if (S_ISLNK(info.st_mode))
        return EntryKind::Link;
    return EntryKind::Other;
}

} // namespace varnello::files
