#pragma once

#include "core/error.hpp"
#include "system/minisign.hpp"

#include <filesystem>

namespace varnello::system {

// Puts a checked package, downloaded to a file in the same folder as the program file at `target`,
// in place of that file: makes it executable, flushes it and renames it over the target. The old
// program stays whole until the rename, and nothing is left behind on failure.
core::Result<void> install_package(VerifiedPackage package, std::filesystem::path const& target);

} // namespace varnello::system
