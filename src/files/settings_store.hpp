#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/settings_file.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace varnello::platform {
class Host;
}

namespace varnello::files {

// The page's settings: one JSON object in state.json, read from disk on every use and rewritten
// whole on every change.

// Never fails: a missing, unreadable or damaged store reads as the empty object.
using core::read_settings;

// Sets `key` to `value`, or removes it when there is no value. Setting "theme" applies the theme to
// the main window first, whether or not the write succeeds. A store file that exists but can't be
// read, or is larger than 16 MiB, fails the set and stays as it is; so does a set that would make it
// larger than that. Changes from this and other processes take turns.
core::Result<void> set_setting(std::filesystem::path const& app_data, platform::Host& host,
                               std::string const& key, std::optional<core::Json> value);

core::Result<core::Answer> vn_store_get(std::filesystem::path const& app_data, std::string const& key);
core::Result<core::Answer> vn_store_set(std::filesystem::path const& app_data, platform::Host& host,
                                        std::string const& key, std::optional<core::Json> value);

} // namespace varnello::files
