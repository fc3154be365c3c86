#pragma once

#include "system/updater.hpp"

namespace varnello::system {

// GETs through the process's shared HTTP client, gathering the whole body.
Fetch http_fetch();

} // namespace varnello::system
