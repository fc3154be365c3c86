#include "transfer/digest_batch.hpp"

#include "core/md5_blocks.hpp"
#include "core/runtime.hpp"

#include <algorithm>
#include <utility>

namespace varnello::transfer {

namespace {

// Blocks each lane hashes between looks for new chunks: 16 KiB, some tens of microseconds.
constexpr std::size_t SliceBlocks = 256;
// With fewer busy lanes, each is hashed on its own: a pass of the vector unit, its lanes waiting on
// each other's steps, takes about as long as three one-stream MD5s on the processors measured.
constexpr std::size_t MinVectorLanes = 3;

std::function<void()> update_job(core::Md5& md5, std::span<char const> bytes) {
    return [&md5, bytes] { md5.update(bytes); };
}

} // namespace

DigestBatch::DigestBatch() : lanes_(core::md5_blocks::lanes()) {}

DigestBatch::~DigestBatch() = default; // the thread is asked to stop and joined

core::Poster DigestBatch::queue(core::Md5& md5, std::span<char const> bytes) {
    return [this, &md5, bytes](std::function<void()> done) { add({&md5, bytes, std::move(done)}); };
}

asio::awaitable<void> DigestBatch::update(core::Runtime& runtime, core::Md5& md5,
                                          std::span<char const> bytes) {
    // Without a vector unit, uploads hash on their own, side by side on the pool.
    if (lanes_.empty())
        co_return co_await runtime.run_blocking(update_job(md5, bytes));
    // Counted by the runtime, which then outlasts the digest thread's waking of the upload.
    co_await runtime.run_through(queue(md5, bytes), [] {});
}

void DigestBatch::add(Entry entry) {
    {
        std::lock_guard lock{mutex_};
        // Started before the chunk is queued: one that failed to start leaves no chunk behind.
        if (!thread_.joinable())
            thread_ = std::jthread{[this](std::stop_token stop) { run(std::move(stop)); }};
        waiting_.push_back(std::move(entry));
    }
    added_.notify_one();
}

void DigestBatch::run(std::stop_token stop) {
    std::unique_lock lock{mutex_};
    while (fill_lanes(lock, stop)) {
        lock.unlock();
        advance();
        finish_done();
        lock.lock();
    }
}

bool DigestBatch::fill_lanes(std::unique_lock<std::mutex>& lock, std::stop_token const& stop) {
    auto const busy = [this] {
        return std::ranges::any_of(lanes_, [](Lane const& lane) { return lane.entry.md5 != nullptr; });
    };
    if (!busy())
        added_.wait(lock, stop, [this] { return !waiting_.empty(); });
    if (stop.stop_requested())
        return false;
    for (auto& lane : lanes_) {
        if (waiting_.empty())
            break;
        if (lane.entry.md5 != nullptr)
            continue;
        lane.entry = std::move(waiting_.front());
        waiting_.pop_front();
        lane.blocks = lane.entry.md5->begin_blocks(lane.entry.bytes);
    }
    return true;
}

void DigestBatch::advance() {
    std::vector<Lane*> busy;
    for (auto& lane : lanes_)
        if (lane.entry.md5 != nullptr && lane.blocks.count > 0)
            busy.push_back(&lane);
    if (busy.empty())
        return;
    std::size_t steps = SliceBlocks;
    for (auto const* lane : busy)
        steps = std::min(steps, lane->blocks.count);

    if (busy.size() < MinVectorLanes) {
        for (auto* lane : busy)
            core::md5_blocks::one(lane->entry.md5->state(), lane->blocks.data, steps);
    } else {
        // Free lanes hash a copy of the first busy lane's blocks into a state nobody reads.
        std::vector<core::Md5::State> states(lanes_.size());
        std::vector<unsigned char const*> data(lanes_.size());
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            Lane const& lane = i < busy.size() ? *busy[i] : *busy[0];
            states[i] = lane.entry.md5->state();
            data[i] = lane.blocks.data;
        }
        core::md5_blocks::many(states.data(), data.data(), steps);
        for (std::size_t i = 0; i < busy.size(); ++i)
            busy[i]->entry.md5->state() = states[i];
    }
    for (auto* lane : busy) {
        lane->blocks.data += steps * 64;
        lane->blocks.count -= steps;
    }
}

void DigestBatch::finish_done() {
    for (auto& lane : lanes_) {
        if (lane.entry.md5 == nullptr || lane.blocks.count > 0)
            continue;
        lane.entry.md5->end_blocks(lane.blocks.rest);
        lane.entry.wake();
        lane = Lane{};
    }
}

DigestBatch& digest_batch() {
    static DigestBatch batch;
    return batch;
}

} // namespace varnello::transfer
