#pragma once

#include <cstdint>
#include <filesystem>

namespace varnello::transfer {

// The n-th name tried for `target` (n ≥ 2): the file name split at its last "." unless that dot comes
// first, with " n" put between stem and extension: clip.mov → clip 2.mov, .hidden → .hidden 2,
// archive.tar.gz → archive.tar 2.gz.
std::filesystem::path numbered_variant(std::filesystem::path const& target, std::uint64_t n);

// `target` when nothing (not even a broken link) is there, else the first free numbered variant.
std::filesystem::path first_free_path(std::filesystem::path const& target);

} // namespace varnello::transfer
