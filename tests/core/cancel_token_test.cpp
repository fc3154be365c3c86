/*
 * Checks that copies of a token share one flag and that a wait ends on a cancel made before it or
 * from another thread. The waiting tests spawn token_wins on an io_context and must call run
 * before get, since the coroutine moves only inside run and get would block forever.
 */
#include "core/cancel_token.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace varnello::core {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Waits for the token or a timer, whichever comes first; true when the token won.
asio::awaitable<bool> token_wins(CancelToken token, std::chrono::milliseconds limit) {
    asio::steady_timer timer{co_await asio::this_coro::executor, limit};
    // The operator starts both waits and cancels the one that loses. The outcome's index names the
    // winner: 0 for the token, 1 for the timer.
    auto outcome = co_await (token.cancelled() || timer.async_wait(asio::use_awaitable));
    co_return outcome.index() == 0;
}

TEST(CancelToken, CopiesShareOneFlagAndCancelIsIdempotent) {
    CancelToken token;
    CancelToken copy = token;
    EXPECT_FALSE(copy.is_cancelled());
    token.cancel();
    token.cancel();
    EXPECT_TRUE(copy.is_cancelled());
}

TEST(CancelToken, AlreadyCancelledCompletesAtOnce) {
    asio::io_context io;
    CancelToken token;
    // Cancelled before anyone waits, so no later wake-up can help: a wait that missed the flag
    // would lose to the timer.
    token.cancel();
    auto won = asio::co_spawn(io, token_wins(token, 10s), asio::use_future);
    io.run();
    EXPECT_TRUE(won.get());
}

TEST(CancelToken, CancelFromAnotherThreadWakesEveryWaiter) {
    asio::io_context io;
    CancelToken token;
    auto first = asio::co_spawn(io, token_wins(token, 10s), asio::use_future);
    auto second = asio::co_spawn(io, token_wins(token, 10s), asio::use_future);
    // The pause gives run time to bring both coroutines to their waits. The thread is joined at
    // the end of the test, before the token and io are destroyed.
    std::jthread canceller{[token] {
        std::this_thread::sleep_for(20ms);
        token.cancel();
    }};
    io.run();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
}

TEST(CancelToken, LosingARaceLeavesTheTokenUsable) {
    asio::io_context io;
    CancelToken token;
    auto timed_out = asio::co_spawn(io, token_wins(token, 1ms), asio::use_future);
    io.run();
    EXPECT_FALSE(timed_out.get());
    EXPECT_FALSE(token.is_cancelled());

    // The first run ended for lack of work, which leaves the context stopped; without restart the
    // next run would return at once.
    io.restart();
    token.cancel();
    auto won = asio::co_spawn(io, token_wins(token, 10s), asio::use_future);
    io.run();
    EXPECT_TRUE(won.get());
}

} // namespace
} // namespace varnello::core
