#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>

namespace varnello::media::detail {

// Calls `tick` every period while it answers that there is more to look at, then rests until started
// again: a lane with nothing to watch wakes nobody. Runs on its context's one thread.
class BusyTimer {
public:
    BusyTimer(asio::io_context& context, std::function<bool()> tick)
        : timer_{context}, tick_{std::move(tick)} {}

    // Ticks every `period` from now on; starts the ticking unless it runs.
    void start(std::chrono::milliseconds period) {
        period_ = period;
        if (!running_) {
            running_ = true;
            arm();
        }
    }

private:
    void arm() {
        timer_.expires_after(period_);
        timer_.async_wait([this](asio::error_code) {
            if (tick_())
                arm();
            else
                running_ = false;
        });
    }

    asio::steady_timer timer_;
    std::function<bool()> tick_;
    std::chrono::milliseconds period_{};
    bool running_ = false;
};

} // namespace varnello::media::detail
