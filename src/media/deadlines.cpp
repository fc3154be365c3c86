/*
 * Closes connections that outlive their deadline, from one shared list per lane. A Watched enlists
 * itself when built and leaves when destroyed; closing it in between keeps it listed. Waiting
 * first moves the descriptor into the asio socket, so a close ends the wait with an error.
 */
#include "media/detail/deadlines.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace varnello::media::detail {

asio::execution_context::id DeadlineSweep::id;

Watched::Watched(core::UniqueFd socket, asio::io_context& lane, std::chrono::milliseconds step)
    : registered_{lane}, unregistered_{std::move(socket)}, sweep_{asio::use_service<DeadlineSweep>(lane)} {
    sweep_.add(*this, step);
}

Watched::~Watched() {
    sweep_.remove(*this);
}

asio::ip::tcp::socket* Watched::registered() {
    if (unregistered_) {
        asio::error_code error;
        registered_.assign(asio::ip::tcp::v4(), unregistered_.get(), error);
        // On failure `unregistered_` still owns the descriptor; releasing it only after success
        // leaves exactly one owner.
        if (error)
            return nullptr;
        (void)unregistered_.release();
    }
    return registered_.is_open() ? &registered_ : nullptr;
}

asio::awaitable<bool> Watched::wait(asio::ip::tcp::socket::wait_type wait) {
    auto* const socket = registered();
    if (!socket)
        co_return false;
    auto const [error] = co_await socket->async_wait(wait, asio::experimental::as_tuple(asio::use_awaitable));
    co_return !error;
}

void Watched::close() {
    asio::error_code ignored;
    registered_.close(ignored);
    unregistered_.reset();
}

DeadlineSweep::DeadlineSweep(asio::execution_context& context)
    : asio::execution_context::service{context}, timer_{static_cast<asio::io_context&>(context),
                                                        [this] { return look(); }} {}

void DeadlineSweep::add(Watched& watched, std::chrono::milliseconds step) {
    watched.place_ = watched_.size();
    watched_.push_back(&watched);
    // The step only shrinks: after 500 ms, adding 200 ms makes it 200 for all, once the pending
    // tick has fired.
    step_ = std::min(step_, step);
    timer_.start(step_);
}

// Fills the gap with the last entry, so order isn't kept; removing the last itself just pops it.
void DeadlineSweep::remove(Watched& watched) {
    Watched* const last = watched_.back();
    watched_[watched.place_] = last;
    last->place_ = watched.place_;
    watched_.pop_back();
}

bool DeadlineSweep::look() {
    auto const now = Clock::now();
    for (Watched* watched : watched_) {
        // Closing never resumes a waiter inline, so the list can't change during this loop.
        if (watched->deadline_ <= now)
            watched->close();
    }
    return !watched_.empty();
}

} // namespace varnello::media::detail
