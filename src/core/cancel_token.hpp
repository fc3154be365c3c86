#pragma once

#include <asio/awaitable.hpp>

#include <memory>

namespace varnello::core {

// Cancellation shared by reference count between a registry entry and the tasks of one transfer or
// search. Copies share one flag. Every operation is safe from any thread.
class CancelToken {
public:
    CancelToken();

    // Sets the flag and wakes every task waiting in cancelled(); later calls do nothing.
    void cancel() const;
    bool is_cancelled() const noexcept;

    // Completes as soon as the token is set, at once if it already is. When the awaiting operation
    // is itself cancelled (the losing side of a race), it throws asio's operation_aborted.
    asio::awaitable<void> cancelled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace varnello::core
