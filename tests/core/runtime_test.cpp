#include "core/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <latch>

#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace varnello::core {
namespace {

// A main thread of its own for the test: runs posted jobs until told to stop.
class TestMain {
public:
    TestMain()
        : thread_{[this] {
              main_id_.set_value(std::this_thread::get_id());
              io_.run();
          }} {}
    ~TestMain() {
        work_.reset();
        thread_.join();
    }
    Poster poster() {
        return [this](std::function<void()> job) { asio::post(io_, std::move(job)); };
    }
    std::thread::id id() { return main_id_future_.get(); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{asio::make_work_guard(io_)};
    std::promise<std::thread::id> main_id_;
    std::shared_future<std::thread::id> main_id_future_ = main_id_.get_future().share();
    std::thread thread_;
};

TEST(Runtime, BlockingWorkRunsOffTheTaskThreadAndResumesOnIt) {
    TestMain main;
    Runtime runtime{{.task_threads = 1, .blocking_threads = 1}, main.poster()};
    auto ids = asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<std::array<std::thread::id, 4>> {
            auto const task = std::this_thread::get_id();
            auto const blocking = co_await runtime.run_blocking([] { return std::this_thread::get_id(); });
            auto const on_main = co_await runtime.run_on_main([] { return std::this_thread::get_id(); });
            co_return std::array{task, blocking, on_main, std::this_thread::get_id()};
        },
        asio::use_future);
    auto [task, blocking, on_main, after] = ids.get();
    EXPECT_NE(blocking, task);
    EXPECT_EQ(on_main, main.id());
    EXPECT_EQ(after, task);
}

// A task on a lane resumes on that lane's one thread, whatever it waited for; no two lanes share one.
TEST(Runtime, EachLaneIsAThreadOfItsOwn) {
    TestMain main;
    Runtime runtime{{.task_threads = 1, .blocking_threads = 1, .lanes = 3}, main.poster()};
    ASSERT_EQ(runtime.lane_count(), 3u);
    std::set<std::thread::id> lanes;
    for (std::size_t lane = 0; lane < runtime.lane_count(); ++lane) {
        auto ids = asio::co_spawn(
            runtime.lane(lane),
            [&]() -> asio::awaitable<std::array<std::thread::id, 4>> {
                auto const first = std::this_thread::get_id();
                auto const blocking =
                    co_await runtime.run_blocking([] { return std::this_thread::get_id(); });
                auto const after_blocking = std::this_thread::get_id();
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                co_return std::array{first, blocking, after_blocking, std::this_thread::get_id()};
            },
            asio::use_future);
        auto [first, blocking, after_blocking, after_post] = ids.get();
        EXPECT_NE(blocking, first);
        EXPECT_EQ(after_blocking, first);
        EXPECT_EQ(after_post, first);
        lanes.insert(first);
    }
    EXPECT_EQ(lanes.size(), 3u);
}

TEST(Runtime, ExceptionsOfBlockingWorkReachTheTask) {
    TestMain main;
    Runtime runtime{{}, main.poster()};
    auto outcome = asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<std::string> {
            try {
                co_await runtime.run_blocking([] { throw std::runtime_error{"disk gone"}; });
            } catch (std::runtime_error const& e) {
                co_return e.what();
            }
            co_return "no exception";
        },
        asio::use_future);
    EXPECT_EQ(outcome.get(), "disk gone");
}

// Coroutine parameters are copied into the frame; lambda captures would dangle once spawned.
asio::awaitable<void> echo_through_blocking_pool(Runtime& runtime, int i, std::atomic<int>& matched) {
    if (co_await runtime.run_blocking([i] { return i; }) == i)
        ++matched;
}

TEST(Runtime, ManyTasksRunAtOnce) {
    TestMain main;
    std::atomic<int> matched = 0;
    constexpr int Count = 200;
    {
        Runtime runtime{{}, main.poster()};
        for (int i = 0; i < Count; ++i)
            runtime.spawn(echo_through_blocking_pool(runtime, i, matched));
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
        while (matched < Count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    EXPECT_EQ(matched, Count);
}

// What a task was doing when the runtime stopped under it, and whether it unwound.
struct Unwound {
    std::atomic<int> count = 0;
};

struct CountOnExit {
    Unwound& unwound;
    ~CountOnExit() { ++unwound.count; }
};

asio::awaitable<void> wait_on_timer(Unwound& unwound) {
    CountOnExit const exit{unwound};
    asio::steady_timer timer{co_await asio::this_coro::executor, std::chrono::hours{1}};
    co_await timer.async_wait(asio::use_awaitable);
}

// (The carried bool only sidesteps asio 1.22's ambiguous traits for a bare error_code signature.)
using Channel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// A channel that outlives the runtime, as the process-wide HTTP client's and read gate's do.
asio::awaitable<void> wait_on_outside_channel(Unwound& unwound, std::shared_ptr<Channel> channel) {
    CountOnExit const exit{unwound};
    co_await channel->async_receive(asio::use_awaitable);
}

// A task that catches the cancellation and tries to wait again must not hold the stop up.
asio::awaitable<void> wait_twice(Unwound& unwound) {
    CountOnExit const exit{unwound};
    asio::steady_timer timer{co_await asio::this_coro::executor, std::chrono::hours{1}};
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (std::exception const&) {
    }
    timer.expires_after(std::chrono::hours{1});
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> walk_until_stopped(Runtime& runtime, Unwound& unwound, std::latch& walking) {
    CountOnExit const exit{unwound};
    co_await runtime.run_long([&runtime, &walking] {
        walking.count_down();
        while (!runtime.stopping().is_cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
    });
}

TEST(Runtime, StoppingCancelsEveryTaskAndWaitsForItsEnd) {
    TestMain main;
    Unwound unwound;
    auto const outside = std::make_shared<Channel>(asio::system_executor{}, 1);
    std::latch walking{1};
    {
        Runtime runtime{{}, main.poster()};
        runtime.spawn(wait_on_timer(unwound));
        runtime.spawn(wait_on_outside_channel(unwound, outside));
        runtime.spawn(wait_twice(unwound));
        runtime.spawn(walk_until_stopped(runtime, unwound, walking));
        runtime.spawn(wait_twice(unwound), runtime.lane(1));
        walking.wait();
        runtime.stop();
        EXPECT_TRUE(runtime.stopping().is_cancelled());
        EXPECT_EQ(unwound.count, 5);
    }
    // Whatever rings the channel later finds nobody of the old runtime waiting (a handler left in it
    // would resume on the destroyed context here).
    (void)outside->try_send(asio::error_code{}, true);
}

TEST(Runtime, LongJobsLeaveTheBlockingPoolFree) {
    TestMain main;
    Runtime runtime{{.task_threads = 1, .blocking_threads = 1, .long_threads = 1}, main.poster()};
    std::latch release{1};
    std::atomic<int> long_done = 0;
    // More long jobs than long threads, none of which ends until released.
    auto const hold = [](Runtime& runtime, std::latch& release,
                         std::atomic<int>& done) -> asio::awaitable<void> {
        co_await runtime.run_long([&release] { release.wait(); });
        ++done;
    };
    for (int i = 0; i < 3; ++i)
        runtime.spawn(hold(runtime, release, long_done));
    auto read = asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<int> { co_return co_await runtime.run_blocking([] { return 7; }); },
        asio::use_future);
    EXPECT_EQ(read.get(), 7);
    EXPECT_EQ(long_done, 0);
    release.count_down();
}

// `in_job` is held by the job alone, so it goes once the job has ended all through.
asio::awaitable<void> wait_for_release(Runtime& runtime, std::shared_ptr<std::latch> release,
                                       std::shared_ptr<int> in_job) {
    co_await runtime.run_blocking([release, in_job = std::move(in_job)] { release->wait(); });
}

// Stops a runtime under a job that never ends on its own, then lets the job end. The job's task is
// spawned, or started on a lane without spawn, as the media server starts its connections.
void stop_under_stuck_job(bool spawned) {
    TestMain main;
    auto release = std::make_shared<std::latch>(1);
    auto in_job = std::make_shared<int>();
    std::weak_ptr<int> const job_left = in_job;
    {
        Runtime runtime{{.stop_wait = std::chrono::milliseconds{50}}, main.poster()};
        if (spawned) {
            runtime.spawn(wait_for_release(runtime, release, std::move(in_job)));
        } else {
            asio::co_spawn(runtime.lane(0), wait_for_release(runtime, release, std::move(in_job)),
                           asio::detached);
            // Until the job is on the pool.
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
        }
    }
    // The job ends after its runtime and resumes nothing, nor touches the runtime: a sanitizer's report
    // of that is written before the job goes. A spawned task the stop came before never posts it.
    release->count_down();
    for (int waits = 0; waits < 5000 && !job_left.expired(); ++waits)
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    // What the stop left to the process's end is what a leak checker would report.
    std::_Exit(0);
}

TEST(Runtime, AJobStuckInTheKernelDoesNotHoldTheStopForEver) {
    EXPECT_EXIT(stop_under_stuck_job(true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(stop_under_stuck_job(false), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace varnello::core
