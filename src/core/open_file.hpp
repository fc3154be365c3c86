#pragma once

#include "core/error.hpp"
#include "core/unique_fd.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

struct stat;

namespace varnello::core {

// Which file a name leads to: two names are the same file when these are equal, whatever their texts
// (hard links, links, other letter case on a card that ignores it).
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(FileId const&) const = default;
};

FileId file_id(struct stat const& info);

// The file `path` leads to, following links; nothing when it can't be looked up.
std::optional<FileId> file_id(std::string const& path);

// Opens a file named from outside (a page, a project document, the store folder) for reading, only
// when it is a regular file. Anything else is refused before it can block: a FIFO would hold the
// thread until some writer came, a device may never end. Failures carry the system's text (a folder's
// is "Is a directory"), or "not a regular file"; the caller adds which path. `opened`, when given,
// receives the open file's status, which saves the caller a call of its own.
Result<UniqueFd> open_regular_file(std::string const& path, struct stat* opened = nullptr);

// The same on the calling thread when no step can wait, in two steps: every part of the path already
// in the kernel's lookup cache, and the file a regular one on a mount on_local_disk has found on a
// local disk, whose open never waits on a peer or a daemon. Nothing otherwise, failures included:
// open_regular_file, on a thread that may block, then decides and gives the failure's text.
// The file found: a handle that opens nothing, and the file's identity, type and size only.
struct FoundFile {
    UniqueFd handle;
    struct stat status;
};
std::optional<FoundFile> find_regular_file_now(std::string const& path);
// The found file opened for reading. The descriptor keeps O_NONBLOCK, which its reads ignore.
std::optional<UniqueFd> open_found(FoundFile const& found);

// Whether an open file is on a file system the kernel keeps on a local disk, where a read waits at most
// for the disk, never on a peer or a daemon. May itself wait on one (it asks the file system): call it
// where blocking is allowed. A mount found on a local disk is remembered for find_regular_file_now.
bool on_local_disk(int fd);

} // namespace varnello::core
