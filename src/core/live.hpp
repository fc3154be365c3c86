#pragma once

#include "core/cancel_token.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace varnello::platform {
class TrayIcon;
}

namespace varnello::core {

// A running transfer or locate run, with the token that stops it.
struct TransferEntry {
    std::string key;
    CancelToken token;
};

// What is running. `busy` and `transfers` share one lock so the busy test reads both at once.
struct CoreState {
    std::optional<std::string> busy;                  // the page's last busy report, while it reports one
    std::map<std::uint64_t, TransferEntry> transfers; // by registration number
    std::uint64_t next_id = 0;                        // last number issued; numbers start at 1
};

// The one shared record of the running program. Created once at start, never saved or reset.
// Each member has its own lock and no code holds two of them at once.
struct Live {
    Guarded<CoreState> core;
    Guarded<std::shared_ptr<platform::TrayIcon>> tray;      // set once the tray exists
    Guarded<std::map<std::string, std::uint64_t>> progress; // bytes done per transfer key
    Guarded<std::optional<Json>> update;                    // installed update waiting for a restart
    Guarded<bool> update_later;                             // restart for it once nothing is busy
};

// 1 when the page reports busy work, plus 2 when any transfer is registered; 0 means idle.
enum BusyFlag : int { PageBusy = 1, TransfersRunning = 2 };
int busy_flags(Live const& live);

// The version of the installed update waiting for a restart, if one is known ("" when its "version"
// is not text).
std::optional<std::string> known_update_version(Live const& live);

} // namespace varnello::core
