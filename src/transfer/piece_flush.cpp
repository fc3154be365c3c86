#include "transfer/piece_flush.hpp"

#include "core/runtime.hpp"
#include "core/unique_fd.hpp"
#include "transfer/registry.hpp"

#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <vector>

namespace varnello::transfer {

namespace {

// Flushes the partial file: a flush through any descriptor covers all of the file's written bytes.
core::Result<void> flush_file(std::filesystem::path const& partial) {
    core::UniqueFd fd{::open(partial.c_str(), O_WRONLY | O_CLOEXEC)};
    if (!fd)
        return std::unexpected(core::Error::os("couldn't open " + partial.string() + ": ", errno));
    if (::fdatasync(fd.get()) != 0)
        return std::unexpected(core::Error::os(errno));
    return {};
}

// Ends when the queue is closed and empty.
asio::awaitable<void> flush_batches(std::shared_ptr<DownloadState> d) {
    // A failed flush may have lost written pages of any piece, and the kernel reports such a loss to
    // one flush only: no later flush can vouch for the pieces, so every later batch fails as well.
    std::optional<core::Error> broken;
    for (;;) {
        auto const batch = co_await d->written_pieces();
        if (batch.empty())
            co_return;
        core::Result<void> synced{};
        if (broken)
            synced = std::unexpected(*broken);
        else
            synced = co_await d->runtime.run_blocking([&d] { return flush_file(d->paths.partial); });
        if (!synced && !broken)
            broken = synced.error();
        if (synced) {
            // A failed save only costs refetching these pieces after a restart.
            co_await d->runtime.run_blocking([&d, &batch] {
                std::lock_guard lock{d->note_mutex};
                for (auto const index : batch)
                    d->note.done.push_back(static_cast<std::uint32_t>(index));
                static_cast<void>(save_parts_note(d->note, d->paths.sidecar, d->paths.temporary));
            });
            continue;
        }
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
