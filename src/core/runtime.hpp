#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace varnello::core {

// Runs a function on whatever thread the poster chooses.
using Poster = std::function<void(std::function<void()>)>;

// The async runtime: a task pool running coroutines, a blocking pool for disk work, and a way to run
// code on the main (window) thread. Owns its threads; destruction stops and joins them, dropping
// work that has not run.
class Runtime {
public:
    struct Options {
        unsigned task_threads = 2;
        unsigned blocking_threads = 4;
    };

    Runtime(Options options, Poster post_to_main);
    ~Runtime();
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    asio::any_io_executor executor() { return io_.get_executor(); }

    // Starts a detached task. The task catches its own failures; anything that escapes is dropped.
    void spawn(asio::awaitable<void> task);

    // Runs `f` on the blocking pool and resumes the awaiting task on its own executor with the
    // result. An exception from `f` is rethrown in the task.
    template<typename F>
    asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
        return hop([this](std::function<void()> job) { asio::post(blocking_, std::move(job)); },
                   std::move(f));
    }

    // Runs `f` on the main thread, likewise.
    template<typename F>
    asio::awaitable<std::invoke_result_t<F&>> run_on_main(F f) {
        return hop(post_to_main_, std::move(f));
    }

private:
    template<typename F>
    asio::awaitable<std::invoke_result_t<F&>> hop(Poster post, F f);

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool blocking_;
    Poster post_to_main_;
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
