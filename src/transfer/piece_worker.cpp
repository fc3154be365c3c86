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
#include <mutex>
#include <string>

namespace varnello::transfer {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr int MaxAttempts = 6;

// Received bytes wait at most this long for more before they go to the file, so that a slow link
// still shows progress.
constexpr std::chrono::milliseconds WriteAtLeastEvery{100};

// One GET of one piece. Lives in the attempt's frame; the sink callbacks and the timed writer point
// into it, and they may run on different threads.
struct Attempt {
    DownloadState& download;
    core::CancelToken stop;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    core::UniqueFd fd{};
    std::uint64_t received = 0; // bytes of the body taken so far (by the sink alone)
    bool whole_file = false;    // the failure holds for the whole file (set by the sink alone)

    // Held only to change these, never across a write: the sink runs on the task threads.
    std::mutex mutex{};
    std::string pending{};            // received, not yet written
    std::optional<core::Error> own{}; // a failure of ours that stopped the request

    // Held across each write, on the blocking threads alone, so that writes keep their order.
    std::mutex write_order{};
    std::uint64_t written = 0;      // bytes of this attempt in the file (and in the shared counter)
    std::uint64_t sent_to_disk = 0; // of those, the bytes whose write-back has been started

    void failed(core::Error error) {
        std::lock_guard lock{mutex};
        if (!own)
            own = std::move(error);
    }
    std::optional<core::Error> own_failure() {
        std::lock_guard lock{mutex};
        return own;
    }
    std::uint64_t written_so_far() {
        std::lock_guard lock{write_order};
        return written;
    }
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

// Sends written bytes on their way to the disk without waiting for them, a few megabytes at a time,
// so that the flush at the piece's end finds little left to write. Only a head start: a failure here
// shows again at that flush, which decides. Called with `write_order` held.
void start_write_back(Attempt& a) {
    if (a.written - a.sent_to_disk < a.download.tuning.write_back_bytes)
        return;
    static_cast<void>(::sync_file_range(a.fd.get(), static_cast<off64_t>(a.start + a.sent_to_disk),
                                        static_cast<off64_t>(a.written - a.sent_to_disk),
                                        SYNC_FILE_RANGE_WRITE));
    a.sent_to_disk = a.written;
}

// On a blocking thread: writes what is pending, then `more`, at the attempt's current position and
// counts them as on disk.
core::Result<void> write_out(Attempt& a, std::string_view more) {
    std::uint64_t total = 0;
    {
        std::lock_guard order{a.write_order};
        std::string waiting;
        {
            std::lock_guard lock{a.mutex};
            waiting.swap(a.pending);
        }
        for (std::string_view const bytes : {std::string_view{waiting}, more}) {
            if (bytes.empty())
                continue;
            {
                std::lock_guard file{a.download.write_mutex};
                TRY(write_all_at(a.fd.get(), bytes, a.start + a.written, a.download.paths.partial));
            }
            a.written += bytes.size();
            total = a.download.bytes_on_disk.fetch_add(bytes.size()) + bytes.size();
        }
        start_write_back(a);
        // The buffer goes back for the next bytes, so that gathering doesn't allocate afresh.
        waiting.clear();
        std::lock_guard lock{a.mutex};
        if (a.pending.empty())
            a.pending.swap(waiting);
    }
    if (total > 0)
        report_progress(a.download.live, a.download.key, total);
    return {};
}

asio::awaitable<core::Result<void>> write_now(Attempt& a, std::string_view more = {}) {
    co_return co_await a.download.runtime.run_blocking([&a, more] { return write_out(a, more); });
}

// Runs beside the request: whatever has waited since the last tick goes to the file. Ends only on a
// failed write, which stops the request.
asio::awaitable<void> write_while_waiting(Attempt& a) {
    asio::steady_timer timer{co_await asio::this_coro::executor};
    for (;;) {
        timer.expires_after(WriteAtLeastEvery);
        co_await timer.async_wait(asio::use_awaitable);
        bool const waiting = [&a] {
            std::lock_guard lock{a.mutex};
            return !a.pending.empty();
        }();
        if (!waiting)
            continue;
        if (auto written = co_await write_now(a); !written) {
            a.failed(std::move(written).error());
            co_return;
        }
    }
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
    auto const range = content_range(head.header("content-range").value_or(""));
    // The storage holds another file than the page described: no piece of it can be right.
    if (auto const size = a.download.geometry.size_bytes; range && range->total && *range->total != size) {
        a.whole_file = true;
        return std::unexpected(failure("storage has " + std::to_string(*range->total) +
                                       " bytes for this file, not " + std::to_string(size)));
    }
    // Bytes of another range written at this piece's place would corrupt the file unseen.
    if (!range || range->first != a.start || range->last != a.start + a.length - 1)
        return std::unexpected(failure("storage answered the wrong range"));
    return {};
}

asio::awaitable<core::Result<void>> take_chunk(Attempt& a, std::span<char const> chunk) {
    if (a.stop.is_cancelled())
        co_return std::unexpected(core::Error::cancelled());
    // Bytes past the piece's end belong to the next piece; they are never written.
    if (chunk.size() > a.length - a.received)
        co_return std::unexpected(failure("connection closed early"));
    a.received += chunk.size();
    // Large chunks go to the file as they are; small ones are gathered so that each trip to the
    // blocking pool carries enough bytes to be worth it.
    std::string_view const bytes{chunk.data(), chunk.size()};
    if (bytes.size() >= a.download.tuning.write_bytes / 4)
        co_return co_await write_now(a, bytes);
    bool const full = [&a, bytes] {
        std::lock_guard lock{a.mutex};
        a.pending.append(bytes);
        return a.pending.size() >= a.download.tuning.write_bytes;
    }();
    if (full)
        co_return co_await write_now(a);
    co_return core::Result<void>{};
}

// The client's text without the causes it lists after " ← ".
std::string own_text(core::Error const& error) {
    std::string const& text = error.text();
    return text.substr(0, text.find(" \xE2\x86\x90 "));
}

asio::awaitable<core::Result<void>> attempt_piece(DownloadState& d, std::uint64_t index,
                                                  core::CancelToken const& stop) {
    if (stop.is_cancelled())
        co_return std::unexpected(core::Error::cancelled());
    Attempt a{
        .download = d, .stop = stop, .start = d.geometry.start(index), .length = d.geometry.length(index)};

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
    request.token = stop;
    request.receive_buffer_bytes = d.tuning.write_bytes;
    request.sink.head = [&a](net::HttpHead const& head) -> core::Result<void> {
        auto checked = check_head(a, head);
        if (!checked)
            a.failed(checked.error());
        return checked;
    };
    request.sink.body = [&a](std::span<char const> chunk) -> asio::awaitable<core::Result<void>> {
        auto taken = co_await take_chunk(a, chunk);
        if (!taken)
            a.failed(taken.error());
        co_return taken;
    };

    // The writer ends only on a failure, recorded as ours; the request's end stops the writer.
    auto ended = co_await (net::http_client().fetch(std::move(request)) || write_while_waiting(a));
    core::Result<void> outcome{};
    if (auto own = a.own_failure())
        outcome = std::unexpected(std::move(*own));
    else if (ended.index() != 0 || stop.is_cancelled())
        outcome = std::unexpected(core::Error::cancelled());
    else if (auto const& fetched = std::get<0>(ended);
             !fetched && fetched.error().kind() == core::ErrorKind::Cancelled)
        outcome = std::unexpected(core::Error::cancelled());
    else if (!fetched && net::is_refused_link(fetched.error()))
        outcome = std::unexpected(fetched.error());
    else if (!fetched)
        outcome = std::unexpected(failure("the connection dropped: " + own_text(fetched.error())));
    else if (a.received != a.length)
        outcome = std::unexpected(failure("connection closed early"));
    else if (auto last = co_await write_now(a); !last)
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

    if (a.whole_file)
        d.file_failed(outcome.error());
    if (auto const written = a.written_so_far(); !outcome && written > 0) {
        // The counter again holds only finished pieces and running attempts.
        auto const total = d.bytes_on_disk.fetch_sub(written) - written;
        report_progress(d.live, d.key, total);
    }
    co_return outcome;
}

asio::awaitable<core::Result<void>> pause_before(DownloadState& d, core::CancelToken const& stop,
                                                 int attempt) {
    auto const steps = std::min(attempt - 1, 5);
    auto const pause = std::min(d.tuning.backoff_unit * (1 << steps), d.tuning.backoff_unit * 30);
    asio::steady_timer timer{co_await asio::this_coro::executor, pause};
    auto const ended = co_await (timer.async_wait(asio::use_awaitable) || stop.cancelled());
    if (ended.index() == 1)
        co_return std::unexpected(core::Error::cancelled());
    co_return core::Result<void>{};
}

} // namespace

std::optional<ContentRange> content_range(std::string_view value) {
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
    if (value == "*")
        return ContentRange{*first, *last, std::nullopt};
    std::uint64_t total = 0;
    auto const [end, error] = std::from_chars(value.data(), value.data() + value.size(), total);
    if (error != std::errc{} || end != value.data() + value.size())
        return std::nullopt;
    return ContentRange{*first, *last, total};
}

asio::awaitable<core::Result<void>> fetch_piece(DownloadState& d, std::uint64_t index,
                                                core::CancelToken stop) {
    for (int attempt = 1;; ++attempt) {
        auto outcome = co_await attempt_piece(d, index, stop);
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
        if (ends_piece_at_once(outcome.error()) || stop.is_cancelled() || attempt >= MaxAttempts)
            co_return outcome;
        if (auto paused = co_await pause_before(d, stop, attempt); !paused)
            co_return paused;
    }
}

} // namespace varnello::transfer
