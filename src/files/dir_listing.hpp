#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::files {

enum class EntryKind : std::uint8_t { File, Folder, Link, Other, Unknown };

// The entries of one folder as the file system lists them, read whole so that the folder's handle
// need not stay open while its sub-folders are walked. Names are stored NUL-terminated for the
// *at() calls.
class Listing {
public:
    struct Entry {
        std::uint32_t name_offset;
        std::uint32_t name_size;
        EntryKind kind; // from the listing's type field; Unknown where the file system gives none
    };

    // Replaces the content with the entries of the open folder `dir_fd`, leaving out "." and "..".
    // False when the folder can't be read.
    bool read(int dir_fd);

    std::vector<Entry> const& entries() const { return entries_; }
    std::string_view name(Entry const& entry) const {
        return {names_.data() + entry.name_offset, entry.name_size};
    }
    char const* c_name(Entry const& entry) const { return names_.data() + entry.name_offset; }

private:
    std::string names_;
    std::vector<Entry> entries_;
};

// The kind of `name` inside `dir_fd` from its metadata, links not followed; nothing when it can't
// be read.
EntryKind kind_at(int dir_fd, char const* name);

} // namespace varnello::files
