#include "transfer/piece_worker.hpp"

#include "core/live.hpp"
#include "core/runtime.hpp"
#include "core/unique_fd.hpp"
#include "net/http_client.hpp"
#include "transfer/registry.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <exception>

namespace varnello::transfer {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr int MaxAttempts = 6;

// One GET of one piece. Lives in the attempt's frame; the sink callbacks point into it.
struct Attempt {
    DownloadState& download;
    std::uint64_t start;
    std::uint64_t length;
    core::UniqueFd fd;
    std::string pending;            // received, not yet written
    std::uint64_t received = 0;     // bytes of the body taken so far
    std::uint64_t written = 0;      // bytes of this attempt in the file (and in the shared counter)
    std::optional<core::Error> own; // a failure of ours that stopped the request
};

core::Error failure(std::string text) {
    return core::Error::failed(std::move(text));
}

bool ends_piece_at_once(core::Error const& error) {
    return error.kind() == core::ErrorKind::Cancelled || error.text() == "no ranges" ||
           error.text() == "the link ran out" || net::is_refused_link(error);
}

core::Result<void> write_all_at(int fd, std::string_view bytes, std::uint64_t offset,
                                std::filesystem::path const& partial) {
    while (!bytes.empty()) {
        ssize_t const n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::unexpected(
                core::Error::os("couldn't write " + partial.string() + ": ", n < 0 ? errno : EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// Writes `bytes` at the attempt's current position, then counts them as on disk.
asio::awaitable<core::Result<void>> write_now(Attempt& a, std::string_view bytes) {
    if (bytes.empty())
        co_return core::Result<void>{};
    auto const written = co_await a.download.runtime.run_blocking([&a, bytes] {
        std::lock_guard lock{a.download.write_mutex};
        return write_all_at(a.fd.get(), bytes, a.start + a.written, a.download.paths.partial);
    });
    if (!written)
        co_return written;
    a.written += bytes.size();
    auto const total = a.download.bytes_on_disk.fetch_add(bytes.size()) + bytes.size();
    report_progress(a.download.live, a.download.key, total);
    co_return core::Result<void>{};
}

asio::awaitable<core::Result<void>> write_pending(Attempt& a) {
    auto written = co_await write_now(a, a.pending);
    a.pending.clear();
    co_return written;
}

core::Result<void> check_head(Attempt& a, net::HttpHead const& head) {
    switch (head.status) {
    case 206:
        break;
    case 200:
        return std::unexpected(failure("no ranges"));
    case 401:
    case 403:
        return std::unexpected(failure("the link ran out"));
    default:
        return std::unexpected(core::Error::http("storage answered " + std::to_string(head.status)));
    }
    // Bytes of another range written at this piece's place would corrupt the file unseen.
    auto const range = content_range(head.header("content-range").value_or(""));
    if (!range || range->first != a.start || range->second != a.start + a.length - 1)
        return std::unexpected(failure("storage answered the wrong range"));
    return {};
}

asio::awaitable<core::Result<void>> take_chunk(Attempt& a, std::span<char const> chunk) {
    if (a.download.token.is_cancelled())
        co_return std::unexpected(core::Error::cancelled());
    // Bytes past the piece's end belong to the next piece; they are never written.
    if (chunk.size() > a.length - a.received)
        co_return std::unexpected(failure("connection closed early"));
    a.received += chunk.size();
    // Large chunks go to the file as they are; small ones are gathered so that each trip to the
    // blocking pool carries enough bytes to be worth it.
    if (a.pending.empty() && chunk.size() >= a.download.tuning.write_bytes / 4)
        co_return co_await write_now(a, {chunk.data(), chunk.size()});
    a.pending.append(chunk.data(), chunk.size());
    if (a.pending.size() >= a.download.tuning.write_bytes)
        co_return co_await write_pending(a);
    co_return core::Result<void>{};
}

// The client's text without the causes it lists after " ← ".
std::string own_text(core::Error const& error) {
    std::string const& text = error.text();
    return text.substr(0, text.find(" \xE2\x86\x90 "));
}

asio::awaitable<core::Result<void>> attempt_piece(DownloadState& d, std::uint64_t index) {
    if (d.token.is_cancelled())
        co_return std::unexpected(core::Error::cancelled());
    Attempt a{d, d.geometry.start(index), d.geometry.length(index), {}, {}, 0, 0, std::nullopt};

    auto opened = co_await d.runtime.run_blocking([&d]() -> core::Result<core::UniqueFd> {
        core::UniqueFd fd{::open(d.paths.partial.c_str(), O_WRONLY | O_CLOEXEC)};
        if (!fd)
            return std::unexpected(
                core::Error::os("couldn't open " + d.paths.partial.string() + ": ", errno));
        return fd;
    });
    if (!opened)
        co_return std::unexpected(std::move(opened).error());
    a.fd = std::move(*opened);

    net::HttpRequest request;
    request.url = d.url;
    request.headers = {
        {"range", "bytes=" + std::to_string(a.start) + "-" + std::to_string(a.start + a.length - 1)},
        {"cache-control", "no-store"}};
    request.token = d.token;
    request.receive_buffer_bytes = d.tuning.write_bytes;
    request.sink.head = [&a](net::HttpHead const& head) -> core::Result<void> {
        auto checked = check_head(a, head);
        if (!checked)
            a.own = checked.error();
        return checked;
    };
    request.sink.body = [&a](std::span<char const> chunk) -> asio::awaitable<core::Result<void>> {
        auto taken = co_await take_chunk(a, chunk);
        if (!taken)
            a.own = taken.error();
        co_return taken;
    };

    auto fetched = co_await net::http_client().fetch(std::move(request));
    core::Result<void> outcome{};
    if (a.own)
        outcome = std::unexpected(*a.own);
    else if (d.token.is_cancelled() || (!fetched && fetched.error().kind() == core::ErrorKind::Cancelled))
        outcome = std::unexpected(core::Error::cancelled());
    else if (!fetched && net::is_refused_link(fetched.error()))
        outcome = std::unexpected(fetched.error());
    else if (!fetched)
        outcome = std::unexpected(failure("the connection dropped: " + own_text(fetched.error())));
    else if (a.received != a.length)
        outcome = std::unexpected(failure("connection closed early"));
    else if (auto last = co_await write_pending(a); !last)
        outcome = std::move(last);
    else {
        // The piece goes into the note only once its bytes are on the disk, so that after a power
        // loss the note never lists a piece whose bytes were still in memory.
        auto synced = co_await d.runtime.run_blocking([&a]() -> core::Result<void> {
            if (::fdatasync(a.fd.get()) != 0)
                return std::unexpected(core::Error::os(errno));
            return {};
        });
        if (!synced)
            outcome = std::move(synced);
    }

    if (!outcome && a.written > 0) {
        // The counter again holds only finished pieces and running attempts.
        auto const total = d.bytes_on_disk.fetch_sub(a.written) - a.written;
        report_progress(d.live, d.key, total);
    }
    co_return outcome;
}

asio::awaitable<core::Result<void>> pause_before(DownloadState& d, int attempt) {
    auto const steps = std::min(attempt - 1, 5);
    auto const pause = std::min(d.tuning.backoff_unit * (1 << steps), d.tuning.backoff_unit * 30);
    asio::steady_timer timer{co_await asio::this_coro::executor, pause};
    auto const ended = co_await (timer.async_wait(asio::use_awaitable) || d.token.cancelled());
    if (ended.index() == 1)
        co_return std::unexpected(core::Error::cancelled());
    co_return core::Result<void>{};
}

} // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> content_range(std::string_view value) {
    if (!value.starts_with("bytes "))
        return std::nullopt;
    value.remove_prefix(6);
    auto const number = [&value](char stop) -> std::optional<std::uint64_t> {
        std::uint64_t n = 0;
        auto const [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (error != std::errc{} || end == value.data() || end == value.data() + value.size() || *end != stop)
            return std::nullopt;
        value.remove_prefix(static_cast<std::size_t>(end - value.data()) + 1);
        return n;
    };
    auto const first = number('-');
    auto const last = first ? number('/') : std::nullopt;
    if (!last || *last < *first || value.empty())
        return std::nullopt;
    return std::pair{*first, *last};
}

asio::awaitable<core::Result<void>> fetch_piece(DownloadState& d, std::uint64_t index) {
    for (int attempt = 1;; ++attempt) {
        auto outcome = co_await attempt_piece(d, index);
        if (outcome) {
            // Under the note lock, on a blocking thread: pieces are added and saved one at a time.
            // A failed save only costs refetching this piece after a restart.
            co_await d.runtime.run_blocking([&d, index] {
                std::lock_guard lock{d.note_mutex};
                d.note.done.push_back(static_cast<std::uint32_t>(index));
                static_cast<void>(save_parts_note(d.note, d.paths.sidecar, d.paths.temporary));
            });
            co_return outcome;
        }
        if (ends_piece_at_once(outcome.error()) || attempt >= MaxAttempts)
            co_return outcome;
        if (auto paused = co_await pause_before(d, attempt); !paused)
            co_return paused;
    }
}

} // namespace varnello::transfer
