/*
 * Reuses large strings last in, first out, under one lock.
 */
#include "net/body_buffers.hpp"

namespace varnello::net {

std::string BufferShelf::take() {
    std::lock_guard lock{mutex_};
    if (kept_.empty())
        return {};
    std::string buffer = std::move(kept_.back());
    kept_.pop_back();
    // Clearing drops the old bytes but leaves the capacity, which is what reuse saves.
    buffer.clear();
    return buffer;
}

void BufferShelf::put(std::string buffer) {
    if (buffer.capacity() < MinKeptBytes)
        return;
    std::lock_guard lock{mutex_};
    if (kept_.size() < MaxKept)
        kept_.push_back(std::move(buffer));
}

} // namespace varnello::net
