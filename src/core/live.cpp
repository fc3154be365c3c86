/*
 * Answers questions about the running program, each under the lock of a single Live member, and
 * returns copies that outlive it.
 */
#include "core/live.hpp"

namespace varnello::core {

int busy_flags(Live const& live) {
    return live.core.with([](CoreState const& core) {
        return (core.busy ? PageBusy : 0) | (core.transfers.empty() ? 0 : TransfersRunning);
    });
}

std::optional<std::string> known_update_version(Live const& live) {
    return live.update.with([](std::optional<Json> const& update) -> std::optional<std::string> {
        if (!update)
            return std::nullopt;
        // find gives end() on a value that isn't an object, so it may run before the is_object
        // test.
        auto const version = update->find("version");
        if (!update->is_object() || version == update->end() || !version->is_string())
            return std::string{};
        return version->get<std::string>();
    });
}

} // namespace varnello::core
