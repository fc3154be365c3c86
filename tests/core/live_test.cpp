/*
 * Checks the shared state of a Live: what a new one holds, how busy_flags is worked out from the
 * core state, and that numbers issued by several threads stay distinct. Changes to the core go
 * through with, which runs a function on the CoreState.
 */
#include "core/live.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varnello::core {
namespace {

TEST(Live, StartsIdle) {
    Live live;
    EXPECT_EQ(busy_flags(live), 0);
    EXPECT_TRUE(live.progress.get().empty());
    EXPECT_FALSE(live.update.get());
    EXPECT_FALSE(live.update_later.get());
    EXPECT_FALSE(live.tray.get());
}

TEST(Live, BusyFlagsAddPageAndTransfers) {
    Live live;
    live.core.with([](CoreState& core) { core.busy = "Uploading"; });
    EXPECT_EQ(busy_flags(live), PageBusy);
    live.core.with([](CoreState& core) { core.transfers.emplace(1, TransferEntry{"k", CancelToken{}}); });
    EXPECT_EQ(busy_flags(live), PageBusy | TransfersRunning);
    live.core.with([](CoreState& core) { core.busy.reset(); });
    EXPECT_EQ(busy_flags(live), TransfersRunning);
}

TEST(Live, ConcurrentIssuesOfNumbersNeverRepeat) {
    Live live;
    constexpr int PerThread = 1000;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&live] {
            for (int i = 0; i < PerThread; ++i)
                live.core.with([](CoreState& core) {
                    // Taking the number and storing the entry share one with call. Emplace keeps
                    // an existing key, so a repeated number would leave fewer than 4000 entries.
                    auto const id = ++core.next_id;
                    core.transfers.emplace(id, TransferEntry{"k", CancelToken{}});
                });
        });
    // Destroying a jthread joins it, so the counts below are final.
    threads.clear();
    live.core.with([&](CoreState const& core) {
        EXPECT_EQ(core.transfers.size(), 4u * PerThread);
        EXPECT_EQ(core.transfers.begin()->first, 1u);
        EXPECT_EQ(core.next_id, 4u * PerThread);
    });
}

} // namespace
} // namespace varnello::core
