#include "files/tree_walk.hpp"

#include "core/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace varnello::files {

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

struct Frame {
    core::UniqueFd fd;
    std::optional<core::FileId> id; // taken when the handle is given up, to know the folder again
    Listing listing;
    std::size_t next = 0;
    std::size_t path_size = 0; // this folder's path is the walk's path text cut to this size
    std::uint64_t depth = 0;
};

// Joins names onto the root text with "/" unless the root already ends in one.
std::string_view folder_prefix(std::string& path, std::size_t size) {
    path.resize(size);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::optional<core::FileId> id_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return core::file_id(info);
}

// `fd` when it is the folder `id`, else nothing: a folder moved or replaced meanwhile is not walked on.
core::UniqueFd if_same(core::UniqueFd fd, std::optional<core::FileId> const& id) {
    if (!fd || !id || id_of(fd.get()) != id)
        return {};
    return fd;
}

} // namespace

void walk_tree(std::string_view root, std::uint64_t max_depth,
               std::function<Visit(WalkEntry const&)> const& visit, std::size_t max_open) {
    if (max_depth == 0)
        return;
    core::UniqueFd fd{::open(std::string{root}.c_str(), FolderFlags)};
    if (fd)
        walk_tree(std::move(fd), root, max_depth, visit, max_open);
}

void walk_tree(core::UniqueFd root_fd, std::string_view root, std::uint64_t max_depth,
               std::function<Visit(WalkEntry const&)> const& visit, std::size_t max_open) {
    if (max_depth == 0 || !root_fd)
        return;
    // The current folder's handle must stay while a child is opened.
    max_open = std::max<std::size_t>(max_open, 2);
    std::string path{root};
    std::size_t const below_start = folder_prefix(path, path.size()).size();
    path.resize(root.size());

    // Handles are given up from the top of the tree down, so the frames from `first_open` on hold
    // open handles and the ones before it none.
    std::vector<Frame> frames;
    std::size_t first_open = 0;
    auto const open_count = [&] { return frames.size() - first_open; };

    auto push = [&](core::UniqueFd fd, std::uint64_t depth) {
        Frame frame;
        if (!frame.listing.read(fd.get()))
            return;
        frame.fd = std::move(fd);
        frame.path_size = path.size();
        frame.depth = depth;
        frames.push_back(std::move(frame));
    };
    auto open_child = [&](int dir_fd, char const* name) {
        if (open_count() == max_open) {
            Frame& oldest = frames[first_open++];
            oldest.id = id_of(oldest.fd.get());
            oldest.fd.reset();
        }
        return core::UniqueFd{::openat(dir_fd, name, FolderFlags | O_NOFOLLOW)};
    };

    push(std::move(root_fd), 0);

    while (!frames.empty()) {
        Frame& frame = frames.back();
        auto const& entries = frame.listing.entries();
        if (frame.next < entries.size() && !frame.fd) {
            // Not found again from below; by its path, which works while the text is short enough.
            int const flags = frames.size() == 1 ? FolderFlags : FolderFlags | O_NOFOLLOW;
            frame.fd =
                if_same(core::UniqueFd{::open(path.substr(0, frame.path_size).c_str(), flags)}, frame.id);
            if (frame.fd)
                first_open = frames.size() - 1;
        }
        if (frame.next == entries.size() || !frame.fd) {
            if (frame.fd && frames.size() > 1 && !frames[frames.size() - 2].fd) {
                // The parent is this folder's "..", unless it was moved meanwhile.
                Frame& parent = frames[frames.size() - 2];
                parent.fd = if_same(core::UniqueFd{::openat(frame.fd.get(), "..", FolderFlags)}, parent.id);
            }
            frames.pop_back();
            first_open = std::min(first_open, frames.size());
            if (!frames.empty() && frames.back().fd)
                first_open = std::min(first_open, frames.size() - 1);
            continue;
        }

        auto const& entry = entries[frame.next++];
        std::string_view const name = frame.listing.name(entry);
        char const* c_name = frame.listing.c_name(entry);
        EntryKind const kind =
            entry.kind == EntryKind::Unknown ? kind_at(frame.fd.get(), c_name) : entry.kind;
        if (kind == EntryKind::Unknown)
            continue;
        folder_prefix(path, frame.path_size);
        path += name;
        std::string_view const below = std::string_view{path}.substr(std::min(below_start, path.size()));
        std::uint64_t const depth = frame.depth + 1;

        Visit const answer = visit({frame.fd.get(), c_name, name, path, below, kind, depth});
        if (answer == Visit::Stop)
            return;
        if (answer != Visit::Enter || kind != EntryKind::Folder || depth >= max_depth)
            continue;
        if (auto child = open_child(frame.fd.get(), c_name))
            push(std::move(child), depth);
    }
}

} // namespace varnello::files
