#pragma once

#include "core/error.hpp"

#include <string_view>

namespace varnello::core {

// Writes all of `bytes` to `fd`, going on after short writes and interruptions.
Result<void> write_all(int fd, std::string_view bytes);

} // namespace varnello::core
