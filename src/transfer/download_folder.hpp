#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"

#include <filesystem>
#include <string_view>

namespace varnello::transfer {

// The folder under which downloads land, worked out afresh on every call: the settings store's
// "downloadDir" when it names an existing folder below the home or a mounted volume (the locate roots)
// and inside no hidden folder of them, else the user's Downloads folder, else the system's temporary
// folder. Never fails.
std::filesystem::path download_root(std::filesystem::path const& app_data);

// Turns a page-supplied relative name ("/" or "\" between folders) into a relative path that stays
// below the download root: bidirectional controls are removed, characters that are unsafe in names
// become "_", white space and dots are
// trimmed from each segment, and empty or ".." segments are dropped. Fails with "the file needs a
// name" when nothing is left.
core::Result<std::filesystem::path> clean_download_name(std::string_view rel);

// Answers the download root as text (invalid UTF-8 in the path becomes U+FFFD).
core::Result<core::Answer> vn_download_root(std::filesystem::path const& app_data);

} // namespace varnello::transfer
