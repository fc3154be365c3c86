#pragma once

#include "core/error.hpp"
#include "core/unique_fd.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace varnello::platform {

// A memory file holding `bytes`, to hand to another process. Its size is sealed, so that whoever maps
// it can't be cut short by a holder that shrinks it.
core::Result<core::UniqueFd> memory_file(std::string_view bytes);

// Likewise for `count` bytes of the open file `fd` from `offset`, copied in the kernel. Fails when
// the file ends before them; `path` names it in the failure.
core::Result<core::UniqueFd> memory_file(int fd, std::uint64_t offset, std::uint64_t count,
                                         std::string const& path);

} // namespace varnello::platform
