#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace varnello::core {

class AsyncMutex;

// Holds an AsyncMutex until destroyed.
class [[nodiscard]] AsyncLock {
public:
    AsyncLock(AsyncLock&& other) noexcept : mutex_{std::exchange(other.mutex_, nullptr)} {}
    AsyncLock& operator=(AsyncLock&&) = delete;
    ~AsyncLock();

private:
    friend class AsyncMutex;
    explicit AsyncLock(AsyncMutex* mutex) : mutex_{mutex} {}
    AsyncMutex* mutex_;
};

// A mutex that tasks wait for without blocking a thread; waiters get it in arrival order. Safe from
// any thread. It must outlive every task that waits for it or holds it.
class AsyncMutex {
public:
    asio::awaitable<AsyncLock> lock();

private:
    friend class AsyncLock;
    void unlock();

    std::mutex state_mutex_;
    bool locked_ = false;
    std::deque<std::function<void()>> waiters_; // each resumes one waiting task on its own executor
};

inline asio::awaitable<AsyncLock> AsyncMutex::lock() {
    auto initiate = [this](auto handler) {
        // std::function needs a copyable target, so the move-only handler sits behind a shared_ptr.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto work =
            asio::prefer(asio::get_associated_executor(*shared), asio::execution::outstanding_work.tracked);
        std::function<void()> resume = [shared, work] { asio::post(work, [shared] { (*shared)(); }); };
        {
            std::lock_guard guard{state_mutex_};
            if (locked_) {
                waiters_.push_back(std::move(resume));
                return;
            }
            locked_ = true;
        }
        resume();
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate),
                                                                         asio::use_awaitable);
    co_return AsyncLock{this};
}

inline void AsyncMutex::unlock() {
    std::function<void()> next;
    {
        std::lock_guard guard{state_mutex_};
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next(); // the lock passes straight to the next waiter
}

inline AsyncLock::~AsyncLock() {
    if (mutex_ != nullptr)
        mutex_->unlock();
}

} // namespace varnello::core
