#include "transfer/progress_loop.hpp"

#include "core/json.hpp"
#include "core/live.hpp"
#include "core/runtime.hpp"
#include "platform/host.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace varnello::transfer {

asio::awaitable<void> progress_loop(core::Live& live, platform::Host& host, IdleTick idle_tick,
                                    std::chrono::milliseconds period) {
    asio::steady_timer timer{co_await asio::this_coro::executor};
    // Ticks are scheduled from the first one, so the rhythm holds however long a tick takes.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        // After a stall (a suspended machine) the rhythm restarts instead of catching up in a burst.
        if (auto const now = std::chrono::steady_clock::now(); next + period < now)
            next = now;
        next += period;
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);

        auto const table = live.progress.get();
        if (!table.empty()) {
            core::Json parts = core::Json::object();
            for (auto const& [key, bytes] : table)
                parts[key] = bytes;
            // A failed emit is of no consequence to the transfers; the next tick tries again.
            try {
                host.emit("vn-progress", core::to_text(core::Json{{"parts", std::move(parts)}}));
            } catch (...) {
            }
        }
        if (idle_tick)
            idle_tick();
    }
}

void start_progress_loop(core::Runtime& runtime, core::Live& live, platform::Host& host, IdleTick idle_tick) {
    runtime.spawn(progress_loop(live, host, std::move(idle_tick)));
}

} // namespace varnello::transfer
