#include "core/cancel_token.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace varnello::core {

namespace {
// One channel per waiter: a buffered send cannot be lost between registering and waiting.
// (The carried bool only sidesteps asio 1.22's ambiguous traits for a bare error_code signature.)
using Waiter = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
} // namespace

struct CancelToken::State {
    std::atomic<bool> flag{false};
    std::mutex mutex;
    std::vector<std::shared_ptr<Waiter>> waiters;
};

CancelToken::CancelToken() : state_{std::make_shared<State>()} {}

void CancelToken::cancel() const {
    if (state_->flag.exchange(true))
        return;
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard lock{state_->mutex};
        waiters.swap(state_->waiters);
    }
    for (auto const& waiter : waiters)
        waiter->try_send(asio::error_code{}, true);
}

bool CancelToken::is_cancelled() const noexcept {
    return state_->flag.load();
}

asio::awaitable<void> CancelToken::cancelled() const {
    auto state = state_;
    if (state->flag.load())
        co_return;

    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, 1);
    {
        std::lock_guard lock{state->mutex};
        if (!state->flag.load())
            state->waiters.push_back(waiter);
        else
            waiter->try_send(asio::error_code{}, true);
    }

    // Unregisters the waiter however the wait ends, so an abandoned race leaves nothing behind.
    struct Unregister {
        State& state;
        Waiter* waiter;
        ~Unregister() {
            std::lock_guard lock{state.mutex};
            std::erase_if(state.waiters, [this](auto const& w) { return w.get() == waiter; });
        }
    } unregister{*state, waiter.get()};

    co_await waiter->async_receive(asio::use_awaitable);
}

} // namespace varnello::core
