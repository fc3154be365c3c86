#pragma once

#include "core/md5.hpp"
#include "core/runtime.hpp"

#include <asio/awaitable.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

namespace varnello::transfer {

// Digests the chunks of piece uploads side by side in the lanes of the vector unit: one MD5 can't
// use it, each step waiting for the one before, but eight uploads in flight can share it. A chunk
// takes the first free lane; the lanes advance a slice at a time, and a lane freed between slices
// goes to the next chunk waiting. The hashing has a thread of its own, started on first use, which
// no upload's cancellation can stop halfway with others' chunks in its lanes. The process has one,
// like the read gate.
class DigestBatch {
public:
    DigestBatch();
    ~DigestBatch();
    DigestBatch(DigestBatch const&) = delete;
    DigestBatch& operator=(DigestBatch const&) = delete;

    // Feeds `bytes` to `md5`. Both must stay until it returns.
    asio::awaitable<void> update(core::Runtime& runtime, core::Md5& md5, std::span<char const> bytes);

private:
    struct Entry {
        core::Md5* md5 = nullptr;
        std::span<char const> bytes;
        std::function<void()> wake; // resumes its upload, run once the chunk is hashed
    };
    struct Lane {
        Entry entry;
        core::Md5::Blocks blocks{};
    };
    // Hands the runtime's job to the digest thread, to run once `bytes` are fed to `md5`. Outside
    // update(): GCC 12 mishandles lambdas that capture a coroutine's parameters.
    core::Poster queue(core::Md5& md5, std::span<char const> bytes);

    void add(Entry entry);
    void run(std::stop_token stop);
    // Waits, with every lane free, for a chunk; gives free lanes to waiting chunks. False once the
    // thread is asked to stop.
    bool fill_lanes(std::unique_lock<std::mutex>& lock, std::stop_token const& stop);
    void advance();
    void finish_done();

    std::mutex mutex_;
    std::condition_variable_any added_;
    std::deque<Entry> waiting_; // under mutex_
    std::vector<Lane> lanes_;   // the hashing thread's
    std::jthread thread_;       // under mutex_ until started
};

DigestBatch& digest_batch();

} // namespace varnello::transfer
