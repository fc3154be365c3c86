#pragma once

#include <asio/awaitable.hpp>

#include <memory>

namespace varnello::transfer {

// The upload read gate: one permit shared by every piece upload of the process, so that however many
// pieces are in flight, their file reads run one chunk at a time.
class ReadGate {
public:
    // Returned by acquire; gives the permit back when it goes away, on whatever thread that is.
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept;
        Permit& operator=(Permit&&) = delete;
        ~Permit();
        void release() noexcept;

    private:
        friend class ReadGate;
        explicit Permit(ReadGate* gate) : gate_{gate} {}
        ReadGate* gate_ = nullptr;
    };

    ReadGate();
    ~ReadGate();
    ReadGate(ReadGate const&) = delete;
    ReadGate& operator=(ReadGate const&) = delete;

    // Waits for the permit. A cancelled wait takes nothing.
    asio::awaitable<Permit> acquire();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process's gate, created on first use.
ReadGate& read_gate();

} // namespace varnello::transfer
