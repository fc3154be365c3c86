#include "transfer/piece_flush.hpp"

#include "core/runtime.hpp"
#include "core/unique_fd.hpp"
#include "transfer/registry.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace varnello::transfer {

namespace {

using namespace asio::experimental::awaitable_operators;

// Flushes the partial file: a flush through any descriptor covers all of the file's written bytes.
core::Result<void> flush_file(std::filesystem::path const& partial) {
    core::UniqueFd fd{::open(partial.c_str(), O_WRONLY | O_CLOEXEC)};
    if (!fd)
        return std::unexpected(core::Error::os("couldn't open " + partial.string() + ": ", errno));
    if (::fdatasync(fd.get()) != 0)
        return std::unexpected(core::Error::os(errno));
    return {};
}

// Lists flushed pieces in the note and saves it. A failed save only costs refetching them after a
// restart.
void list_in_note(DownloadState& d, std::vector<std::uint64_t> const& pieces) {
    std::lock_guard lock{d.note_mutex};
    // Pieces of a version the storage no longer holds never reach the fresh note.
    if (d.listing_closed)
        return;
    for (auto const index : pieces)
        d.note.done.push_back(static_cast<std::uint32_t>(index));
    static_cast<void>(save_parts_note(d.note, d.paths.sidecar, d.paths.temporary));
}

asio::awaitable<core::Result<void>> flushed(std::shared_ptr<DownloadState> const& d) {
    co_return co_await d->runtime.run_blocking([&d] { return flush_file(d->paths.partial); });
}

asio::awaitable<void> listed(std::shared_ptr<DownloadState> const& d,
                             std::vector<std::uint64_t> const& pieces) {
    co_await d->runtime.run_blocking([&d, &pieces] { list_in_note(*d, pieces); });
}

// Ends when the queue is closed and empty. The note that lists one batch is saved while the next
// batch is flushed: a flush that waited for the save would find more to write, and the last one would
// keep the answer waiting longer.
asio::awaitable<void> flush_batches(std::shared_ptr<DownloadState> d) {
    // A failed flush may have lost written pages of any piece, and the kernel reports such a loss to
    // one flush only: no later flush can vouch for the pieces, so every later batch fails as well.
    // Pieces an earlier flush vouched for are still listed.
    std::optional<core::Error> broken;
    std::vector<std::uint64_t> unlisted; // flushed, not yet in the note
    for (;;) {
        // With flushed pieces to list, what was written meanwhile is flushed at once beside them.
        std::vector<std::uint64_t> batch;
        if (unlisted.empty())
            batch = co_await d->written_pieces();
        else
            batch = d->written_now();
        if (batch.empty()) {
            if (unlisted.empty())
                co_return;
            co_await listed(d, unlisted);
            unlisted.clear();
            continue;
        }
        core::Result<void> synced{};
        if (broken)
            synced = std::unexpected(*broken);
        else if (unlisted.empty())
            synced = co_await flushed(d);
        else
            synced = co_await (flushed(d) && listed(d, unlisted));
        unlisted.clear();
        if (synced) {
            unlisted = std::move(batch);
            continue;
        }
        broken = synced.error();
        std::uint64_t unflushed = 0;
        for (auto const index : batch) {
            unflushed += d->geometry.length(index);
            d->piece_failed(index, synced.error());
        }
        // The counter again holds only listed pieces and running attempts.
        report_progress(d->live, d->key, d->bytes_on_disk.fetch_sub(unflushed) - unflushed);
    }
}

} // namespace

void DownloadState::piece_written(std::uint64_t index) {
    {
        std::lock_guard lock{written_mutex_};
        written_.push_back(index);
    }
    written_bell_->try_send(asio::error_code{}, true);
}

void DownloadState::close_written() {
    {
        std::lock_guard lock{written_mutex_};
        written_closed_ = true;
    }
    written_bell_->try_send(asio::error_code{}, true);
}

std::vector<std::uint64_t> DownloadState::written_now() {
    std::lock_guard lock{written_mutex_};
    return std::exchange(written_, {});
}

asio::awaitable<std::vector<std::uint64_t>> DownloadState::written_pieces() {
    for (;;) {
        std::vector<std::uint64_t> batch;
        bool closed = false;
        {
            std::lock_guard lock{written_mutex_};
            batch.swap(written_);
            closed = written_closed_;
        }
        if (!batch.empty() || closed)
            co_return batch;
        co_await written_bell_->async_receive(asio::use_awaitable);
    }
}

asio::awaitable<void> flush_pieces(std::shared_ptr<DownloadState> d) {
    try {
        co_await flush_batches(d);
    } catch (...) {
        // The runtime is ending: the pieces not yet listed are fetched again next time.
    }
}

} // namespace varnello::transfer
