#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnello::transfer {

// `name` without the bidirectional controls U+202A–U+202E and U+2066–U+2069, with which a name can be
// made to show another type than it has ("clip\u202Evom.exe" shows as "clipexe.mov").
std::string without_bidi_controls(std::string_view name);

// The longest file name `folder` takes, in bytes: what its file system reports, else 255.
std::size_t name_limit(std::filesystem::path const& folder);

// Every name made here is without bidirectional controls.

// The n-th name tried for `target` (n ≥ 2): the file name split at its last "." unless that dot comes
// first, with " n" put between stem and extension: clip.mov → clip 2.mov, .hidden → .hidden 2,
// archive.tar.gz → archive.tar 2.gz. Cut to at most `limit` bytes like fitted_name.
std::filesystem::path numbered_variant(std::filesystem::path const& target, std::uint64_t n,
                                       std::size_t limit = 255);

// `target` with its file name cut to at most `limit` bytes: the stem is shortened and the extension
// kept while the extension leaves room for a stem, else the whole name is cut. Cuts fall between
// UTF-8 characters.
std::filesystem::path fitted_name(std::filesystem::path const& target, std::size_t limit);

// The first name at which nothing (not even a broken link) is: `target`, else its numbered variants,
// each cut to `limit` bytes. Only "not found" counts as free: any other answer of the file system (a
// folder that can't be searched, a name still too long) ends the search with that failure.
core::Result<std::filesystem::path> first_free_path(std::filesystem::path const& target, std::size_t limit);

} // namespace varnello::transfer
