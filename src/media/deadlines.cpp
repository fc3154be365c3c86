#include "media/detail/deadlines.hpp"

#include <algorithm>

namespace varnello::media::detail {

asio::execution_context::id DeadlineSweep::id;

Watched::Watched(asio::ip::tcp::socket s, asio::io_context& lane, std::chrono::milliseconds step)
    : socket{std::move(s)}, sweep_{asio::use_service<DeadlineSweep>(lane)} {
    sweep_.add(*this, step);
}

Watched::~Watched() {
    sweep_.remove(*this);
}

DeadlineSweep::DeadlineSweep(asio::execution_context& context)
    : asio::execution_context::service{context}, timer_{static_cast<asio::io_context&>(context)} {}

void DeadlineSweep::add(Watched& watched, std::chrono::milliseconds step) {
    watched.place_ = watched_.size();
    watched_.push_back(&watched);
    step_ = std::min(step_, step);
    if (looking_)
        return;
    looking_ = true;
    timer_.expires_after(step_);
    timer_.async_wait([this](asio::error_code) { look(); });
}

void DeadlineSweep::remove(Watched& watched) {
    Watched* const last = watched_.back();
    watched_[watched.place_] = last;
    last->place_ = watched.place_;
    watched_.pop_back();
}

void DeadlineSweep::look() {
    auto const now = Clock::now();
    for (Watched* watched : watched_) {
        if (watched->deadline_ <= now && watched->socket.is_open()) {
            asio::error_code ignored;
            watched->socket.close(ignored);
        }
    }
    if (watched_.empty()) {
        looking_ = false;
        return;
    }
    timer_.expires_after(step_);
    timer_.async_wait([this](asio::error_code) { look(); });
}

} // namespace varnello::media::detail
