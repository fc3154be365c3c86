#include "platform/gtk/main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace varnello::platform::gtk {
namespace {

// The test's thread plays the main thread: it owns the default context while a test runs.
class MainQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(g_main_context_acquire(nullptr)); }
    void TearDown() override {
        drain();
        g_main_context_release(nullptr);
    }

    static void drain() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    MainQueue queue;
    std::vector<std::string> ran;
};

TEST_F(MainQueueTest, RunsAtOnceOnlyWhileNoPostedJobWaits) {
    queue.run_in_order([this] { ran.emplace_back("alone"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"alone"}));

    queue.post([this] { ran.emplace_back("event"); });
    queue.run_in_order([this] { ran.emplace_back("answer"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"alone"}));
    drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"alone", "event", "answer"}));

    // The queue is empty again, so the next one needs no turn of the loop.
    queue.run_in_order([this] { ran.emplace_back("next"); });
    EXPECT_EQ(ran.back(), "next");
}

TEST_F(MainQueueTest, OtherThreadsAlwaysPost) {
    std::thread worker{[this] { queue.run_in_order([this] { ran.emplace_back("from worker"); }); }};
    worker.join();
    EXPECT_TRUE(ran.empty());
    drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"from worker"}));
}

} // namespace
} // namespace varnello::platform::gtk
