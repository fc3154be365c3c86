#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnello::files {

// The page's project documents: one JSON object per project id in "projects/<id>.json" of the
// application data folder, read from disk on every use and rewritten whole on every change.

// The largest document text that is saved.
inline constexpr std::size_t MaxProjectBytes = 16 * 1024 * 1024;

// 1 to 48 ASCII letters, digits or "-"; the id is the file name as given, so case matters.
bool is_project_id(std::string_view id);

// The document of `id`, or nothing when the id is invalid or the document is missing, unreadable,
// not JSON or not an object. Never fails.
std::optional<core::Json> read_project(std::filesystem::path const& app_data, std::string_view id);

core::Result<core::Answer> vn_project_list(std::filesystem::path const& app_data);
core::Result<core::Answer> vn_project_get(std::filesystem::path const& app_data, std::string const& id);
core::Result<core::Answer> vn_project_set(std::filesystem::path const& app_data, std::string const& id,
                                          core::Json const& value);
core::Result<core::Answer> vn_project_delete(std::filesystem::path const& app_data, std::string const& id);

} // namespace varnello::files
