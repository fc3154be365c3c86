#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace varnello::platform {

// The application's folder for data that follows the user: $XDG_DATA_HOME/app.varnello.desktop,
// by default ~/.local/share/app.varnello.desktop. Not created here.
core::Result<std::filesystem::path> app_data_dir();

// The user's Downloads folder: XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Downloads
// when that folder exists. Read afresh on every call, so a change made while running takes effect.
std::optional<std::filesystem::path> downloads_dir();

// The system's temporary folder: $TMPDIR when it is absolute, else /tmp.
std::filesystem::path temp_dir();

// Where moved files are looked for, in this order: the home folder, then each folder (usually a
// mounted volume) in /media/$USER, /run/media/$USER, /media and /mnt. Only existing folders, each once.
std::vector<std::filesystem::path> search_roots();

// The application's cache folder: $XDG_CACHE_HOME/app.varnello.desktop, by default
// ~/.cache/app.varnello.desktop. Not created here.
core::Result<std::filesystem::path> cache_dir();

} // namespace varnello::platform
