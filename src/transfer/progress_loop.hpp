#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>

namespace varnello::core {
struct Live;
class Runtime;
} // namespace varnello::core

namespace varnello::platform {
class Host;
}

namespace varnello::transfer {

// Called by the progress loop once per tick, after the tick's vn-progress event (or none), on a task
// thread. The update loop puts its idle restart check here. It runs inside the loop, so it must not
// wait on disk or network; work that waits belongs in a task it spawns. Empty means nothing to do.
using IdleTick = std::function<void()>;

inline constexpr std::chrono::milliseconds ProgressPeriod{200};

// Every `period`: copies the progress table and, when it holds anything, emits vn-progress with
// {"parts": {key: bytes, ...}}; then runs `idle_tick`. Runs until its executor stops.
asio::awaitable<void> progress_loop(core::Live& live, platform::Host& host, IdleTick idle_tick,
                                    std::chrono::milliseconds period = ProgressPeriod);

// Starts the loop as a background task that is never awaited.
void start_progress_loop(core::Runtime& runtime, core::Live& live, platform::Host& host, IdleTick idle_tick);

} // namespace varnello::transfer
