/*
 * Answers the update commands by starting a check on the Updater or by reading and setting the
 * update state in Live.
 */
#include "system/update_commands.hpp"

#include "core/live.hpp"
#include "system/updater.hpp"

namespace varnello::system {

core::Result<core::Answer> vn_update_check(Updater& updater) {
    updater.check_for_page();
    return core::Answer::null();
}

core::Result<core::Answer> vn_update_state(core::Live const& live) {
    auto const update = live.update.get();
    if (!update)
        return core::Answer::null();
    // A copy, so `busy` and `later` are worked out afresh for each call and the stored update
    // stays unchanged.
    core::Json state = update->is_object() ? *update : core::Json::object();
    state["busy"] = core::busy_flags(live) != 0;
    state["later"] = live.update_later.get();
    return core::Answer::json(state);
}

core::Result<core::Answer> vn_update_later(core::Live& live, bool on) {
    live.update_later.set(on);
    return core::Answer::null();
}

} // namespace varnello::system
