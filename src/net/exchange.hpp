#pragma once

#include "core/error.hpp"
#include "net/curl_handles.hpp"
#include "net/http_client.hpp"

#include <asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varnello::net {

// (The carried bool only sidesteps asio 1.22's ambiguous traits for a bare error_code signature.)
using Doorbell = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// Runs a sink's call on the client's thread, where no exception may reach curl's frames.
template<typename Call>
core::Result<void> run_here(Call const& call) noexcept {
    try {
        return call();
    } catch (std::exception const& e) {
        return std::unexpected(core::Error::failed(e.what()));
    } catch (...) {
        return std::unexpected(core::Error::failed("the answer's receiver failed"));
    }
}

// What one request shares between its awaiting coroutine and the client's thread. Members under
// `mutex` are touched by both; the rest belongs to the client's thread alone.
struct Exchange {
    std::mutex mutex;
    // Belongs to the awaiting coroutine, on its executor; gone once it stops waiting, so the client's
    // thread, which may hold the exchange longer, never completes onto a runtime that has ended.
    std::shared_ptr<Doorbell> bell;

    // Request body: the chunk curl is copying from, and what the coroutine should do next.
    std::uint64_t body_size_bytes = 0;
    std::string send_chunk;
    std::size_t send_pos = 0;
    std::uint64_t sent_bytes = 0; // handed to curl since the last rewind
    bool want_chunk = false;
    unsigned rewinds = 0;

    // Answer.
    std::size_t receive_limit_bytes = 0;
    bool keep_body = false;
    std::string received;
    bool head_ready = false;
    HttpHead head;
    bool done = false;
    CURLcode code = CURLE_OK;
    std::string detail;
    std::optional<core::Error> sink_failure; // what a sink on the client's thread refused with
    std::optional<std::string> went_silent;  // why the client ended a connection on which nothing moved

    // Paused directions, resumed by the client's thread when the coroutine has made room.
    bool send_paused = false;
    bool receive_paused = false;

    // Client thread only.
    CurlEasy easy;
    CurlSlist header_list;
    std::shared_ptr<std::string const> trusted_pem; // read by curl's TLS set-up
    char error_buffer[CURL_ERROR_SIZE] = {};
    long block_status = 0;
    std::vector<HttpHeader> block_headers;
    bool skipping_block = false; // the body of an interim answer or a redirect being followed
    // A sink that runs here rather than in the awaiting coroutine (HttpSink::write).
    std::function<core::Result<void>(HttpHead const&)> head_here;
    std::function<core::Result<void>(std::span<char const>)> write_here;
    bool head_given = false;
    // Bytes last moved either way, or the request last waited on our side rather than the peer's.
    std::chrono::milliseconds silence_limit{DefaultSilenceLimit};
    std::chrono::steady_clock::time_point last_moved{};

    void moved() { last_moved = std::chrono::steady_clock::now(); }

    // Called with `mutex` held.
    void ring() {
        if (bell)
            bell->try_send(asio::error_code{}, true);
    }

    // Called with `mutex` held, on the client's thread.
    void publish_head() {
        if (head_ready)
            return;
        head_ready = true;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &head.status);
        head.headers = block_headers;
    }

    // Client thread: hands the head to a sink that runs here, once. False when the sink refused it.
    bool give_head_here() {
        if (head_given)
            return true;
        head_given = true;
        HttpHead copy;
        {
            std::lock_guard lock{mutex};
            publish_head();
            copy = head;
        }
        return !head_here || refused_by(run_here([&] { return head_here(copy); }));
    }

    // Client thread: keeps a sink's failure for the awaiting coroutine. False when there was one.
    bool refused_by(core::Result<void> outcome) {
        if (outcome)
            return true;
        std::lock_guard lock{mutex};
        if (!sink_failure)
            sink_failure = std::move(outcome).error();
        return false;
    }
};

} // namespace varnello::net
