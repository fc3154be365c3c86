#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"

namespace varnello::core {
struct Live;
}

namespace varnello::system {

class Updater;

// Starts a check and answers null at once; the outcome follows as vn-update-checked.
core::Result<core::Answer> vn_update_check(Updater& updater);
// Null while no update is known, else its "version" and "notes" with "busy" and "later".
core::Result<core::Answer> vn_update_state(core::Live const& live);
core::Result<core::Answer> vn_update_later(core::Live& live, bool on);

} // namespace varnello::system
