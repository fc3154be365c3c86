#include "transfer/progress_loop.hpp"

#include "core/live.hpp"
#include "core/runtime.hpp"
#include "support/recording_host.hpp"
#include "transfer/registry.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace varnello::transfer {
namespace {

using namespace std::chrono_literals;

// Polls until `done` holds or five seconds pass.
template<typename F>
bool wait_for(F done) {
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(ProgressLoop, EmitsTheWholeTableEachTickAndNothingWhenItIsEmpty) {
    testing::RecordingHost host;
    core::Live live;
    core::Runtime runtime{{}, [](std::function<void()> job) { job(); }};
    std::atomic<int> ticks{0};
    runtime.spawn(progress_loop(
        live, host, [&] { ++ticks; }, 10ms));

    // Idle: the tick runs, nothing is emitted.
    ASSERT_TRUE(wait_for([&] { return ticks >= 3; }));
    EXPECT_TRUE(host.events().empty());

    core::CancelToken token;
    auto const a = register_transfer(live, "a", token);
    auto const b = register_transfer(live, "b", token);
    report_progress(live, "a", 5);
    report_progress(live, "b", 1);
    report_progress(live, "b", 7); // between ticks only the latest value counts
    ASSERT_TRUE(wait_for([&] { return host.events().size() >= 3; }));
    for (auto const& [event, payload] : host.events()) {
        EXPECT_EQ(event, "vn-progress");
        EXPECT_EQ(payload, R"({"parts":{"a":5,"b":7}})");
    }

    end_transfer(live, a, "a");
    end_transfer(live, b, "b");
    // One tick may have copied the table just before the ends; after that, silence.
    int const ticks_at_end = ticks;
    ASSERT_TRUE(wait_for([&] { return ticks >= ticks_at_end + 2; }));
    auto const events_after_end = host.events().size();
    ASSERT_TRUE(wait_for([&] { return ticks >= ticks_at_end + 6; }));
    EXPECT_EQ(host.events().size(), events_after_end);
}

} // namespace
} // namespace varnello::transfer
