#pragma once

#include "core/unique_fd.hpp"
#include "files/dir_listing.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace varnello::files {

// One entry met by a walk.
struct WalkEntry {
    int dir_fd;         // the open folder holding the entry, for *at() calls
    char const* c_name; // NUL-terminated name inside that folder
    std::string_view name;
    std::string_view path;  // the root text joined with the names below it
    std::string_view below; // the part of `path` below the root, "/"-separated
    EntryKind kind;         // never Unknown: such entries are looked up first, and skipped if that fails
    std::uint64_t depth;    // the root's direct entries are at 1
};

enum class Visit { Continue, Enter, Stop };

// Walks the folder tree under `root` depth-first in pre-order, each folder's entries in the order
// the file system lists them. The root itself is opened following links (a path the user gave); below
// it nothing is followed. `visit` sees every entry down to `max_depth` and answers Enter for a folder it
// wants walked (ignored for anything else and at `max_depth`), or Stop to end the walk. Folders that can't be
// opened or listed, and entries that vanish, are passed over. At most `max_open` folder handles are open at
// once. Folders are opened relative to their parent's handle, and one whose handle was given up is found
// again from its child's (checked to be the same folder), so the length of the path text never matters.
void walk_tree(std::string_view root, std::uint64_t max_depth,
               std::function<Visit(WalkEntry const&)> const& visit, std::size_t max_open = 10);
// The same from the folder already open as `root_fd`, whose path text is `root`.
void walk_tree(core::UniqueFd root_fd, std::string_view root, std::uint64_t max_depth,
               std::function<Visit(WalkEntry const&)> const& visit, std::size_t max_open = 10);

} // namespace varnello::files
