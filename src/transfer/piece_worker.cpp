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
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace varnello::transfer {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr int MaxAttempts = 6;

// What the download client's thread writes into during one GET of one piece. Shared with the client,
// which may call the sink a little past the attempt's end (until it lets a cancelled request go).
struct PieceWrite {
    PieceWrite(DownloadState& d, core::CancelToken token, std::uint64_t i)
        : download{d}, stop{std::move(token)}, start{d.geometry.start(i)}, length{d.geometry.length(i)} {}

    DownloadState& download; // outlives the client, which the download ends before itself
    core::CancelToken stop;
    std::uint64_t const start;
    std::uint64_t const length;
    core::UniqueFd fd{};

    std::uint64_t sent_to_disk = 0; // bytes whose write-back has been started (client thread only)

    // Held only to read or change these, never across a write.
    std::mutex mutex{};
    std::uint64_t received = 0;       // bytes of the body taken so far
    std::uint64_t written = 0;        // of those, the bytes in the file and in the shared counter
    bool over = false;                // the attempt has ended: later bytes are not counted
    bool whole_file = false;          // the failure holds for the whole file
    std::optional<core::Error> own{}; // a failure of ours that stopped the request

    core::Result<void> failed(core::Error error) {
        std::lock_guard lock{mutex};
        if (!own)
            own = error;
        return std::unexpected(std::move(error));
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
// shows again at that flush, which decides.
void start_write_back(PieceWrite& w, std::uint64_t written) {
    if (written - w.sent_to_disk < w.download.tuning.write_back_bytes)
        return;
    static_cast<void>(::sync_file_range(w.fd.get(), static_cast<off64_t>(w.start + w.sent_to_disk),
                                        static_cast<off64_t>(written - w.sent_to_disk),
                                        SYNC_FILE_RANGE_WRITE));
    w.sent_to_disk = written;
}

core::Result<void> check_head(PieceWrite& a, net::HttpHead const& head) {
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
        {
            std::lock_guard lock{a.mutex};
            a.whole_file = true;
        }
        return std::unexpected(failure("storage has " + std::to_string(*range->total) +
                                       " bytes for this file, not " + std::to_string(size)));
    }
    // Bytes of another range written at this piece's place would corrupt the file unseen.
    if (!range || range->first != a.start || range->last != a.start + a.length - 1)
        return std::unexpected(failure("storage answered the wrong range"));
    // A piece of another version of the object would splice two files into one.
    auto const validator = head.header("etag").value_or("");
    auto checked = a.download.check_validator(
        std::string{validator.empty() ? head.header("last-modified").value_or("") : validator});
    if (!checked) {
        std::lock_guard lock{a.mutex};
        a.whole_file = true;
    }
    return checked;
}

// On the download client's thread, straight from its receive buffer: the chunk goes to the file at
// its place in the piece, and into the progress count.
core::Result<void> write_chunk(PieceWrite& w, std::span<char const> chunk) {
    if (w.stop.is_cancelled())
        return std::unexpected(core::Error::cancelled());
    std::uint64_t at = 0;
    {
        std::lock_guard lock{w.mutex};
        if (w.over)
            return std::unexpected(core::Error::cancelled());
        // Bytes past the piece's end belong to the next piece; they are never written.
        if (chunk.size() > w.length - w.received)
            return std::unexpected(failure("connection closed early"));
        at = w.received;
        w.received += chunk.size();
    }
    TRY(write_all_at(w.fd.get(), {chunk.data(), chunk.size()}, w.start + at, w.download.paths.partial));
    std::uint64_t total = 0;
    {
        std::lock_guard lock{w.mutex};
        // Once the attempt has ended it has taken its bytes back out of the count.
        if (w.over)
            return std::unexpected(core::Error::cancelled());
        w.written += chunk.size();
        total = w.download.bytes_on_disk.fetch_add(chunk.size()) + chunk.size();
    }
    start_write_back(w, at + chunk.size());
    report_progress(w.download.live, w.download.key, total);
    return {};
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
    auto const w = std::make_shared<PieceWrite>(d, stop, index);

    auto opened = co_await d.runtime.run_blocking([&d]() -> core::Result<core::UniqueFd> {
        core::UniqueFd fd{::open(d.paths.partial.c_str(), O_WRONLY | O_CLOEXEC)};
        if (!fd)
            return std::unexpected(
                core::Error::os("couldn't open " + d.paths.partial.string() + ": ", errno));
        return fd;
    });
    if (!opened)
        co_return std::unexpected(std::move(opened).error());
    w->fd = std::move(*opened);

    net::HttpRequest request;
    request.url = d.url;
    request.headers = {
        {"range", "bytes=" + std::to_string(w->start) + "-" + std::to_string(w->start + w->length - 1)},
        {"cache-control", "no-store"}};
    request.token = stop;
    request.silence_limit = d.tuning.silence_limit;
    // Both run on the download client's thread, which may wait on the disk: no other request does.
    request.sink.head = [w](net::HttpHead const& head) -> core::Result<void> {
        if (auto checked = check_head(*w, head); !checked)
            return w->failed(std::move(checked).error());
        return {};
    };
    request.sink.write = [w](std::span<char const> chunk) -> core::Result<void> {
        if (auto written = write_chunk(*w, chunk); !written)
            return w->failed(std::move(written).error());
        return {};
    };

    auto const fetched = co_await d.client().fetch(std::move(request));
    auto const [own, received, whole_file] = [&w] {
        std::lock_guard lock{w->mutex};
        return std::tuple{w->own, w->received, w->whole_file};
    }();
    core::Result<void> outcome{};
    if (own)
        outcome = std::unexpected(*own);
    else if (stop.is_cancelled() || (!fetched && fetched.error().kind() == core::ErrorKind::Cancelled))
        outcome = std::unexpected(core::Error::cancelled());
    else if (!fetched && net::is_refused_link(fetched.error()))
        outcome = std::unexpected(fetched.error());
    else if (!fetched)
        outcome = std::unexpected(failure("the connection dropped: " + own_text(fetched.error())));
    else if (received != w->length)
        outcome = std::unexpected(failure("connection closed early"));

    if (whole_file)
        d.file_failed(outcome.error());
    std::uint64_t written = 0;
    {
        std::lock_guard lock{w->mutex};
        w->over = true;
        written = w->written;
    }
    if (!outcome && written > 0) {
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
            // The note lists the piece only once a flush has put its bytes on the disk, so that after
            // a power loss it never lists a piece whose bytes were still in memory.
            d.piece_written(index);
            co_return outcome;
        }
        if (ends_piece_at_once(outcome.error()) || stop.is_cancelled() || attempt >= MaxAttempts)
            co_return outcome;
        if (auto paused = co_await pause_before(d, stop, attempt); !paused)
            co_return paused;
    }
}

} // namespace varnello::transfer
