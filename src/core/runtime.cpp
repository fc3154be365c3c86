#include "core/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>

#include <algorithm>

namespace varnello::core {

namespace {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> wait_stopping(CancelToken stopping) {
    co_await stopping.cancelled();
}

// When stopping wins the race, the task is cancelled at the wait it is in; every later wait of it
// throws at once, so it unwinds without waiting for anything new.
asio::awaitable<void> until_stopping(asio::awaitable<void> task, CancelToken stopping) {
    try {
        co_await (std::move(task) || wait_stopping(std::move(stopping)));
    } catch (...) {
    }
}

} // namespace

Runtime::Runtime(Options options, Poster post_to_main)
    : stop_wait_{options.stop_wait}, io_{std::make_unique<asio::io_context>()},
      work_{asio::make_work_guard(*io_)}, blocking_{std::make_unique<asio::thread_pool>(
                                              std::max(1u, options.blocking_threads))},
      long_{std::make_unique<asio::thread_pool>(std::max(1u, options.long_threads))}, post_to_main_{std::move(
                                                                                          post_to_main)} {
    for (unsigned i = 0; i < std::max(1u, options.task_threads); ++i)
        threads_.emplace_back([io = io_.get()] { io->run(); });
    for (unsigned i = 0; i < std::max(1u, options.lanes); ++i) {
        // The hint says one thread runs it: what it posts to itself then wakes nobody.
        auto& lane = lanes_.emplace_back(std::make_unique<asio::io_context>(1));
        lane_work_.push_back(asio::make_work_guard(*lane));
        threads_.emplace_back([io = lane.get()] { io->run(); });
    }
}

Runtime::~Runtime() {
    stop();
}

void Runtime::spawn(asio::awaitable<void> task) {
    spawn(std::move(task), io_->get_executor());
}

void Runtime::spawn(asio::awaitable<void> task, asio::any_io_executor executor) {
    {
        std::lock_guard lock{tasks_mutex_};
        if (closed_)
            return;
        ++live_tasks_;
    }
    // Each task on a strand of its own: the race in until_stopping, like a task's own races against
    // tokens, delivers cancellation from whichever side finished first, which must not run beside the
    // task's coroutine on another thread.
    asio::co_spawn(asio::make_strand(std::move(executor)), until_stopping(std::move(task), stopping_),
                   [this](std::exception_ptr) { task_ended(); });
}

void Runtime::task_ended() {
    std::lock_guard lock{tasks_mutex_};
    if (--live_tasks_ == 0)
        tasks_ended_.notify_all();
}

Poster Runtime::counted(Poster post) {
    return [jobs = jobs_, post = std::move(post)](std::function<void()> job) {
        {
            std::lock_guard lock{jobs->mutex};
            ++jobs->live;
        }
        post([jobs, job = std::move(job)]() mutable {
            job();
            // Gone before the count drops: it holds the executor it resumed its task on, which a
            // thread the runtime doesn't join may otherwise release after the context has ended.
            job = nullptr;
            std::lock_guard lock{jobs->mutex};
            if (--jobs->live == 0)
                jobs->ended.notify_all();
        });
    };
}

Poster Runtime::on_pool(asio::thread_pool& pool) {
    return counted([&pool](std::function<void()> job) { asio::post(pool, std::move(job)); });
}

void Runtime::stop() {
    auto const deadline = std::chrono::steady_clock::now() + stop_wait_;
    bool drained = false;
    {
        std::unique_lock lock{tasks_mutex_};
        if (closed_)
            return;
        // Tasks may still start others while they wind down (a download's piece workers).
        lock.unlock();
        stopping_.cancel();
        lock.lock();
        drained = tasks_ended_.wait_until(lock, deadline, [this] { return live_tasks_ == 0; });
        closed_ = true;
    }
    work_.reset();
    lane_work_.clear();
    io_->stop();
    for (auto& lane : lanes_)
        lane->stop();
    threads_.clear();
    // No thread of ours posts jobs any more; a connection on a lane may have left one behind.
    if (drained) {
        std::unique_lock lock{jobs_->mutex};
        drained = jobs_->ended.wait_until(lock, deadline, [this] { return jobs_->live == 0; });
    }
    if (drained) {
        blocking_->join();
        long_->join();
        return;
    }
    // A job still runs and will resume its task on this context: leave both to the process's end.
    (void)blocking_.release();
    (void)long_.release();
    (void)io_.release();
    for (auto& lane : lanes_)
        (void)lane.release();
}

} // namespace varnello::core
