#include "core/live.hpp"

namespace varnello::core {

int busy_flags(Live const& live) {
    return live.core.with([](CoreState const& core) {
        return (core.busy ? PageBusy : 0) | (core.transfers.empty() ? 0 : TransfersRunning);
    });
}

} // namespace varnello::core
