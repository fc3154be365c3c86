#pragma once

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

// Whether a root that is a link is walked (a path the user gave) or not (a folder met in a walk).
enum class RootLinks { Follow, Refuse };

// Walks the folder tree under `root` depth-first in pre-order, each folder's entries in the order
// the file system lists them. The root itself is opened following links as `root_links` says; below
// it nothing is followed. `visit` sees every entry down to `max_depth` and answers Enter for a folder it
// wants walked (ignored for anything else and at `max_depth`), or Stop to end the walk. Folders that can't be
// opened or listed, and entries that vanish, are passed over. At most `max_open` folder handles are open at
// once; a folder whose handle was given up is opened again by its path.
void walk_tree(std::string_view root, std::uint64_t max_depth,
               std::function<Visit(WalkEntry const&)> const& visit, std::size_t max_open = 10,
               RootLinks root_links = RootLinks::Follow);

} // namespace varnello::files
