#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"

namespace varnello::transfer {

// The page calls this around long work. It makes no power request: transfers outlive sleep by
// resuming (piece re-sends, download sidecars) rather than by keeping the machine awake.
core::Result<core::Answer> vn_awake(bool on);

} // namespace varnello::transfer
