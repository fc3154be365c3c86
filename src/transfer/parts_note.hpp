#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::transfer {

// The sidecar record of a download: which pieces of the partial file are certainly complete.
struct PartsNote {
    std::uint64_t size = 0;  // file size the note was made for
    std::uint64_t piece = 0; // piece size the note was made for
    std::vector<std::uint32_t> done;
    std::string key;
    std::uint64_t id = 0; // creation time of the partial file it belongs to (Windows file time), 0 unknown
    // The stored object's ETag, else its Last-Modified, as the storage first answered it; empty when
    // it sent neither.
    std::string validator;

    bool operator==(PartsNote const&) const = default;
};

// Compact JSON, members in the order size, piece, done, key, id, then "validator" when there is one.
std::string parts_note_text(PartsNote const& note);

// An object with the five members and perhaps "validator" in any order (others ignored), or an array
// of the five values in order. A missing or repeated member, a wrong type or text that isn't JSON
// gives nothing.
std::optional<PartsNote> parse_parts_note(std::string_view text);

// Drops indexes at or past `count`, sorts, removes repeats.
void tidy_done(PartsNote& note, std::uint64_t count);

// Nothing when the sidecar is missing or unusable.
std::optional<PartsNote> read_parts_note(std::filesystem::path const& sidecar);

// Writes the note to `temporary`, flushes it and renames it over `sidecar`. On failure the temporary
// file is removed and false is answered; a download goes on regardless, at worst refetching a piece.
bool save_parts_note(PartsNote const& note, std::filesystem::path const& sidecar,
                     std::filesystem::path const& temporary);

} // namespace varnello::transfer
