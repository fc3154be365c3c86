#include "transfer/digest_batch.hpp"

#include "core/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varnello::transfer {
namespace {

core::Poster inline_main() {
    return [](std::function<void()> job) { job(); };
}

asio::awaitable<std::string> digest_in_chunks(core::Runtime& runtime, std::string const& data,
                                              std::size_t chunk) {
    core::Md5 md5;
    for (std::size_t at = 0; at < data.size(); at += chunk)
        co_await digest_batch().update(runtime, md5, std::string_view{data}.substr(at, chunk));
    co_return md5.finish();
}

// Uploads of different sizes and chunkings, started together on two runtimes, share passes; each
// must end with its own bytes' digest.
TEST(DigestBatch, UploadsHashedTogetherEachGetTheirOwnDigest) {
    core::Runtime first{{}, inline_main()}, second{{}, inline_main()};
    std::mt19937 generator{7};
    std::vector<std::string> data;
    std::vector<std::future<std::string>> digests;
    for (std::size_t i = 0; i < 12; ++i) {
        std::string bytes(100000 + i * 4099, '\0');
        for (auto& byte : bytes)
            byte = static_cast<char>(generator());
        data.push_back(std::move(bytes));
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        auto& runtime = i % 2 == 0 ? first : second;
        std::size_t const chunk = i % 3 == 0 ? 65536 : 1000 + i;
        digests.push_back(
            asio::co_spawn(runtime.executor(), digest_in_chunks(runtime, data[i], chunk), asio::use_future));
    }
    for (std::size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(digests[i].get(), core::md5_hex(data[i])) << "upload " << i;
}

// Counts the uploads that ended, whether done or cancelled.
asio::awaitable<void> digest_and_count(core::Runtime& runtime, std::string const& data,
                                       std::atomic<int>& ended) {
    struct Count {
        std::atomic<int>& ended;
        ~Count() { ++ended; }
    } const count{ended};
    co_await digest_in_chunks(runtime, data, 1 << 20);
}

// Quitting while uploads hash: the stop waits for the chunks in hand, which take milliseconds, and
// every upload ends, cancelled; a later upload finds the lanes free.
TEST(DigestBatch, AStopMidHashingEndsEveryUpload) {
    std::string const data(8 << 20, 'x');
    std::atomic<int> ended = 0;
    {
        core::Runtime runtime{{}, inline_main()};
        for (int i = 0; i < 12; ++i)
            runtime.spawn(digest_and_count(runtime, data, ended));
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
        auto const start = std::chrono::steady_clock::now();
        runtime.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{2});
    }
    EXPECT_EQ(ended, 12);
    core::Runtime again{{}, inline_main()};
    EXPECT_EQ(
        asio::co_spawn(again.executor(), digest_in_chunks(again, data, 1 << 20), asio::use_future).get(),
        core::md5_hex(data));
}

// The runtime's own context, except that a job posted from a thread of neither the runtime nor the
// test leaves the poster lingering a while after the hand-over, as a thread descheduled right then
// would; it notes whether the runtime ended meanwhile, when the poster's next step would touch a
// context that is gone.
struct Lingering {
    struct Watch {
        std::thread::id test = std::this_thread::get_id();
        std::atomic<bool> runtime_ended = false;
        std::atomic<bool> touched_after = false;
    };
    asio::io_context::executor_type inner;
    std::shared_ptr<Watch> watch;

    template<typename F>
    void execute(F f) const {
        bool const linger = !inner.running_in_this_thread() && std::this_thread::get_id() != watch->test;
        asio::execution::execute(asio::require(inner, asio::execution::blocking.never), std::move(f));
        if (!linger)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
        if (watch->runtime_ended)
            watch->touched_after = true;
    }
    asio::execution_context& query(asio::execution::context_t) const noexcept { return inner.context(); }
    Lingering require(asio::execution::blocking_t::never_t) const { return *this; }
    bool operator==(Lingering const&) const noexcept = default;
};

// An upload whose runtime ends as soon as its last chunk is digested: the runtime waits for the
// digest thread to be done waking it before its context goes.
TEST(DigestBatch, ARuntimeEndingRightAfterTheDigestOutlastsTheWake) {
    auto const watch = std::make_shared<Lingering::Watch>();
    std::string const data(1000, 'v');
    {
        core::Runtime runtime{{}, inline_main()};
        Lingering const executor{*runtime.executor().target<asio::io_context::executor_type>(), watch};
        EXPECT_EQ(asio::co_spawn(executor, digest_in_chunks(runtime, data, 1000), asio::use_future).get(),
                  core::md5_hex(data));
    }
    watch->runtime_ended = true;
    std::this_thread::sleep_for(std::chrono::milliseconds{200});
    EXPECT_FALSE(watch->touched_after);
}

} // namespace
} // namespace varnello::transfer
