/*
 * Checks how registered transfers, their cancel tokens and the progress table of one core::Live
 * stay in step. Each test builds its own Live, so numbering starts over and no state passes
 * between tests. Registering under a key yields a number, and ending a transfer takes both the
 * number and the key, because several transfers may share a key. Progress and abort go by key
 * alone, so they concern the whole group registered under it.
 */
#include "transfer/registry.hpp"

#include "core/live.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varnello::transfer {
namespace {

bool has_progress(core::Live& live, std::string const& key) {
    return live.progress.with([&](auto const& table) { return table.contains(key); });
}

TEST(Registry, NumbersStartAtOneAndAreNeverReused) {
    core::Live live;
    auto const a = register_transfer(live, "k", {});
    end_transfer(live, a, "k");
    auto const b = register_transfer(live, "k", {});
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
}

TEST(Registry, ConcurrentRegistrationsGetDistinctNumbers) {
    core::Live live;
    std::vector<std::uint64_t> ids(8);
    {
        // Leaving this block joins the threads, so the numbers are all written before the sort
        // reads them. The vector already has its full size, which keeps the references held by the
        // threads valid.
        std::vector<std::jthread> threads;
        for (auto& id : ids)
            threads.emplace_back([&live, &id] { id = register_transfer(live, "k", {}); });
    }
    std::ranges::sort(ids);
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], i + 1);
}

TEST(Registry, ProgressEntryLivesUntilTheLastRegistrationOfItsKeyEnds) {
    core::Live live;
    core::CancelToken first;
    core::CancelToken second;
    auto const a = register_transfer(live, "piece", first);
    auto const b = register_transfer(live, "piece", second);
    auto const other = register_transfer(live, "other", {});
    report_progress(live, "piece", 10);
    report_progress(live, "piece", 20);
    EXPECT_EQ(live.progress.get().at("piece"), 20u);

    ASSERT_TRUE(vn_abort(live, "piece").has_value());
    EXPECT_TRUE(first.is_cancelled());
    EXPECT_TRUE(second.is_cancelled());
    EXPECT_EQ(core::busy_flags(live), core::TransfersRunning) << "abort leaves entries registered";

    // Two transfers share this key, so ending the first must not drop the entry the second still
    // reports to.
    end_transfer(live, a, "piece");
    EXPECT_TRUE(has_progress(live, "piece"));
    end_transfer(live, b, "piece");
    EXPECT_FALSE(has_progress(live, "piece"));
    end_transfer(live, other, "other");
    EXPECT_EQ(core::busy_flags(live), 0);
}

TEST(Registry, AbortOfAnUnknownKeyChangesNothing) {
    core::Live live;
    core::CancelToken token;
    register_transfer(live, "Key", token);
    auto const answer = vn_abort(live, "key");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, "null");
    EXPECT_FALSE(token.is_cancelled()) << "keys match byte for byte";
}

TEST(Registry, KeepingTheProgressEntryLeavesTheTableAlone) {
    core::Live live;
    report_progress(live, "shared", 5);
    { Registration locate{live, "shared", {}, ProgressEntry::Keep}; }
    EXPECT_TRUE(has_progress(live, "shared"));
    {
        Registration upload{live, "shared", {}};
        // The registration above used up number 1 although it left the progress entry alone.
        EXPECT_EQ(upload.id(), 2u);
    }
    EXPECT_FALSE(has_progress(live, "shared"));
    EXPECT_EQ(core::busy_flags(live), 0);
}

TEST(Registry, CancelAllReachesEveryToken) {
    core::Live live;
    core::CancelToken a;
    core::CancelToken b;
    register_transfer(live, "a", a);
    register_transfer(live, "b", b);
    cancel_all_transfers(live);
    EXPECT_TRUE(a.is_cancelled() && b.is_cancelled());
}

} // namespace
} // namespace varnello::transfer
