#pragma once

#include "core/error.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace varnello::platform {

// Code is loaded only from a folder that nobody but root and the user can change: the folder and
// every folder above it are real folders (no links), owned by root or `user`, and writable by no one
// else, though a folder above may be open to others when it is sticky (they can't move what isn't
// theirs there); every file in the folder is a regular file of root or `user` that only its owner
// can write. `folder` is absolute.
core::Result<void> check_code_folder(std::filesystem::path const& folder, uid_t user);

// Readies `folder/name`, which must then hold `bytes`, to be loaded as code. In a folder of the user's
// own the file is made to hold them (folders made as needed, the file written beside and renamed over,
// so a process that has the old one loaded keeps it); a folder of root's, which a package manager
// keeps, is only checked. Either way `folder` must pass check_code_folder, and the file must be there.
// `user` 0 never writes.
core::Result<void> ready_code_file(std::filesystem::path const& folder, std::string_view name,
                                   std::string_view bytes, uid_t user);

} // namespace varnello::platform
