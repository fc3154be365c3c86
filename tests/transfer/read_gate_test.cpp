#include "transfer/read_gate.hpp"

#include "core/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace varnello::transfer {
namespace {

using namespace std::chrono_literals;

core::Poster inline_main() {
    return [](std::function<void()> job) { job(); };
}

ReadGate::Permit take_permit(core::Runtime& runtime) {
    return asio::co_spawn(runtime.executor(), read_gate().acquire(), asio::use_future).get();
}

asio::awaitable<void> wait_for_permit(std::atomic<int>& stage) {
    stage = 1;
    auto const permit = co_await read_gate().acquire();
    stage = 2;
}

// The gate outlives every runtime: a piece upload waiting on it when its runtime stops must leave
// no waiter behind that a later release would resume on the destroyed runtime, and must not use up
// the permit.
TEST(ReadGate, AWaitEndedByAStoppingRuntimeLeavesTheGateWhole) {
    core::Runtime keeper{{}, inline_main()};
    auto held = take_permit(keeper);
    std::atomic<int> stage = 0;
    {
        core::Runtime runtime{{}, inline_main()};
        runtime.spawn(wait_for_permit(stage));
        while (stage == 0)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms); // into the wait
        runtime.stop();
        EXPECT_EQ(stage, 1);
    }
    held.release();
    // The permit is free again for the next upload.
    auto again = take_permit(keeper);
    again.release();
}

} // namespace
} // namespace varnello::transfer
