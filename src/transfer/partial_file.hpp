#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace varnello::transfer {

// The files of one download, all beside the target.
struct DownloadPaths {
    std::filesystem::path target;    // where the file is meant to land
    std::filesystem::path partial;   // target + ".vnpart": pieces at their final offsets
    std::filesystem::path sidecar;   // target + ".vnparts.json": the PartsNote
    std::filesystem::path temporary; // target + ".vnparts.tmp": the note before its rename
};

DownloadPaths download_paths(std::filesystem::path const& target);

// The partial file's creation time as a Windows file time (100 ns steps since 1601), 0 when the file
// system keeps none; nothing when there is no file.
std::optional<std::uint64_t> partial_file_id(std::filesystem::path const& partial);

// Opens the partial file (made if missing, never truncated), gives it exactly `size_bytes` with the
// space reserved so that a full disk fails now rather than mid-download, and answers its creation id.
core::Result<std::uint64_t> prepare_partial_file(DownloadPaths const& paths, std::uint64_t size_bytes);

// Moves the finished partial file to the target or, when something is there, to the first free
// numbered variant ("clip 2.mov"). Never replaces a file, even one that appears meanwhile.
core::Result<std::filesystem::path> finish_partial_file(DownloadPaths const& paths);

} // namespace varnello::transfer
