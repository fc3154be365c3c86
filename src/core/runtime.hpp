#pragma once

#include "core/cancel_token.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace varnello::core {

// Runs a function on whatever thread the poster chooses.
using Poster = std::function<void(std::function<void()>)>;

// The async runtime: a task pool running coroutines, a blocking pool for short disk work, a pool of
// its own for walks and searches that may run for minutes, and a way to run code on the main
// (window) thread. Owns its threads and everything it starts: stopping cancels every task and waits
// for them to end before the threads go.
class Runtime {
public:
    struct Options {
        unsigned task_threads = 2;
        unsigned blocking_threads = 4;
        unsigned long_threads = 2;
        unsigned lanes = 2;
        // How long stopping waits for tasks to end, since a job stuck in the kernel (a hung network
        // mount) never does.
        std::chrono::milliseconds stop_wait{5000};
    };

    Runtime(Options options, Poster post_to_main);
    ~Runtime(); // stops first
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    asio::any_io_executor executor() { return io_->get_executor(); }

    // Contexts run by one thread each, for servers whose connections never leave the thread that
    // took them: nothing on their path locks or wakes another thread, which the task pool's shared
    // queue does at every turn. Code on a lane must never wait (run_blocking is for that), since
    // nothing else serves its lane meanwhile.
    std::size_t lane_count() const { return lanes_.size(); }
    asio::any_io_executor lane(std::size_t index) { return lanes_.at(index)->get_executor(); }

    // Set when the runtime stops. Long jobs check it between steps.
    CancelToken const& stopping() const { return stopping_; }

    // Starts a detached task, counted until it ends. Stopping cancels it at its current wait. The task
    // catches its own failures; anything that escapes is dropped.
    void spawn(asio::awaitable<void> task);
    // Likewise on `executor`, a lane's say, instead of the task pool.
    void spawn(asio::awaitable<void> task, asio::any_io_executor executor);

    // Runs `f` on the blocking pool and resumes the awaiting task on its own executor with the
    // result. An exception from `f` is rethrown in the task. For short disk work only: transfers and
    // the media server wait for these threads.
    template<typename F>
    asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
        return hop(on_pool(*blocking_), std::move(f));
    }

    // Likewise on the pool for long walks and searches, which are capped by its size and never hold
    // up run_blocking. `f` should end soon after stopping() is set.
    template<typename F>
    asio::awaitable<std::invoke_result_t<F&>> run_long(F f) {
        return hop(on_pool(*long_), std::move(f));
    }

    // Likewise through `post`, which runs its job on a thread it keeps itself (a worker that every
    // runtime shares). The job is counted as the pools' are, so that stopping never ends the context
    // the job resumes its task on while the job still runs.
    template<typename F>
    asio::awaitable<std::invoke_result_t<F&>> run_through(Poster post, F f) {
        return hop(counted(std::move(post)), std::move(f));
    }

    // Runs `f` on the main thread, likewise.
    template<typename F>
    asio::awaitable<std::invoke_result_t<F&>> run_on_main(F f) {
        return hop(post_to_main_, std::move(f));
    }

    // Sets stopping(), cancels every task spawned and keeps the task threads running until the
    // tasks have ended (at most `stop_wait`), then joins every thread once the counted jobs have ended
    // too (within the same wait). Coroutines started on a lane without spawn are not waited for,
    // only their jobs. If a task or a job outlives the wait, its threads and the context it resumes
    // on are left to the end of the process, never destroyed under it. Later calls do nothing; call it from
    // outside the runtime's threads.
    void stop();

private:
    template<typename F>
    asio::awaitable<std::invoke_result_t<F&>> hop(Poster post, F f);

    void task_ended();
    // Counts each job `post` is given until it has run, so that stopping never joins a pool whose job
    // is stuck in the kernel (a read on a dead network mount), nor ends a context a job still posts to.
    Poster counted(Poster post);
    Poster on_pool(asio::thread_pool& pool);

    // Shared with every job: one that a stop left behind ends after the runtime.
    struct Jobs {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t live = 0; // under mutex
    };

    std::chrono::milliseconds stop_wait_;
    std::unique_ptr<asio::io_context> io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::unique_ptr<asio::io_context>> lanes_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> lane_work_;
    std::unique_ptr<asio::thread_pool> blocking_;
    std::unique_ptr<asio::thread_pool> long_;
    Poster post_to_main_;
    CancelToken stopping_;
    std::mutex tasks_mutex_;
    std::condition_variable tasks_ended_;
    std::size_t live_tasks_ = 0; // under tasks_mutex_
    bool closed_ = false;        // under tasks_mutex_: no more tasks start
    std::shared_ptr<Jobs> jobs_ = std::make_shared<Jobs>();
    std::vector<std::jthread> threads_;
};

template<typename F>
asio::awaitable<std::invoke_result_t<F&>> Runtime::hop(Poster post, F f) {
    using R = std::invoke_result_t<F&>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

    auto initiate = [post = std::move(post), f = std::move(f)](auto handler) mutable {
        // The poster may copy its job, so the move-only handler travels behind a shared_ptr.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto work =
            asio::prefer(asio::get_associated_executor(*shared), asio::execution::outstanding_work.tracked);
        post([shared, work, f = std::move(f)]() mutable {
            std::exception_ptr error;
            std::optional<Value> value;
            try {
                if constexpr (std::is_void_v<R>) {
                    f();
                    value.emplace();
                } else {
                    value.emplace(f());
                }
            } catch (...) {
                error = std::current_exception();
            }
            asio::dispatch(work, [shared, error, value = std::move(value)]() mutable {
                (*shared)(error, std::move(value));
            });
        });
    };
    std::optional<Value> value =
        co_await asio::async_initiate<decltype(asio::use_awaitable),
                                      void(std::exception_ptr, std::optional<Value>)>(std::move(initiate),
                                                                                      asio::use_awaitable);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*value);
}

} // namespace varnello::core
