#include "transfer/read_gate.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/system_executor.hpp>
#include <asio/use_awaitable.hpp>

#include <utility>

namespace varnello::transfer {

// A channel of capacity one holds the permit: sending takes it (waiting while it is out), receiving
// gives it back and lets the next waiter in. The system executor keeps the gate independent of any
// one runtime; completions still resume on each waiter's own executor.
struct ReadGate::Impl {
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> slot{asio::system_executor{}, 1};
};

ReadGate::ReadGate() : impl_{std::make_unique<Impl>()} {}
ReadGate::~ReadGate() = default;

asio::awaitable<ReadGate::Permit> ReadGate::acquire() {
    co_await impl_->slot.async_send(asio::error_code{}, true, asio::use_awaitable);
    co_return Permit{this};
}

ReadGate::Permit::Permit(Permit&& other) noexcept : gate_{std::exchange(other.gate_, nullptr)} {}

ReadGate::Permit::~Permit() {
    release();
}

void ReadGate::Permit::release() noexcept {
    if (auto* gate = std::exchange(gate_, nullptr))
        gate->impl_->slot.try_receive([](asio::error_code, bool) {});
}

ReadGate& read_gate() {
    static ReadGate gate;
    return gate;
}

} // namespace varnello::transfer
