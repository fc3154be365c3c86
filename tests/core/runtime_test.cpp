#include "core/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <future>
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

} // namespace
} // namespace varnello::core
