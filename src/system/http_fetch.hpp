#pragma once

#include "system/updater.hpp"

namespace varnello::system {

// GETs through the process's shared HTTP client. A body over the limit fails as soon as its stated
// length or the bytes received pass it; a refusal's body is not read.
Fetch http_fetch();

} // namespace varnello::system
