#pragma once

#include "core/error.hpp"
#include "core/unique_fd.hpp"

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

// A partial file held by one download: while its descriptor is open no other download uses the file.
// The lock belongs to the open file itself, so the kernel lets it go with the last close, a crash
// included, and a second process is kept out as well as a second call.
struct ClaimedPartial {
    core::UniqueFd fd{};  // empty when the file was missing and not to be made
    bool existed = false; // the file was there before the claim
    std::uint64_t id = 0; // its creation time as a Windows file time (100 ns steps since 1601), 0 unknown
};

enum class MakeIfMissing { no, yes };

// Opens the partial file for reading and writing (made if missing and asked to, never truncated) and
// locks it. Fails at once with "another download is using PARTIAL" while one holds it.
core::Result<ClaimedPartial> claim_partial_file(DownloadPaths const& paths, MakeIfMissing make);

// Gives the claimed partial file exactly `size_bytes` with the space reserved, so that a full disk
// fails now rather than mid-download.
core::Result<void> size_partial_file(ClaimedPartial const& claimed, DownloadPaths const& paths,
                                     std::uint64_t size_bytes);

// Moves the finished partial file to the target or, when something is there, to the first free
// numbered variant ("clip 2.mov"). Never replaces a file, even one that appears meanwhile.
core::Result<std::filesystem::path> finish_partial_file(DownloadPaths const& paths);

} // namespace varnello::transfer
