#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <cstddef>
#include <filesystem>

namespace varnello::core {

// The page's settings: one JSON object in "state.json" of the application data folder, read from
// disk on every use. Writing them belongs to the settings store; reading is needed below it too.

inline constexpr std::string_view SettingsFile = "state.json";
// As for a project document: past this the file is refused rather than read, and no set makes it larger.
inline constexpr std::size_t MaxSettingsBytes = 16 * 1024 * 1024;

// The store in `file` as the next write should start from. A missing file or one that doesn't hold a
// JSON object counts as empty (a damaged store is replaced), but a file that exists and can't be read
// is an error: treating it as empty would wipe every setting on the next write. So is one larger than
// MaxSettingsBytes, which is never read into memory.
Result<Json> load_settings(std::filesystem::path const& file);

// The store of the application data folder `app_data` (made if missing). Never fails: a missing,
// unreadable or damaged store, or no folder at all (empty), reads as the empty object.
Json read_settings(std::filesystem::path const& app_data);

} // namespace varnello::core
