#include "transfer/download.hpp"

#include "core/live.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "transfer/download_folder.hpp"
#include "transfer/piece_worker.hpp"
#include "transfer/registry.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <vector>

namespace varnello::transfer {

namespace {

constexpr std::uint64_t DefaultConnections = 8;
constexpr std::uint64_t MaxConnections = 16;

// (The carried bool only sidesteps asio 1.22's ambiguous traits for a bare error_code signature.)
using EndSignal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// What the disk work before the first request settles.
struct Prepared {
    DownloadPaths paths;
    PieceGeometry geometry;
    PartsNote note;
};

core::Result<Prepared> prepare(std::filesystem::path const& app_data, GetArgs const& args) {
    std::filesystem::path const root = download_root(app_data);
    std::filesystem::path const target = root / TRY(clean_download_name(args.rel));
    std::filesystem::path const folder = target.parent_path();
    if (folder.empty())
        return std::unexpected(core::Error::failed("no folder"));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(core::Error::os("couldn't make " + folder.string() + ": ", error.value()));

    Prepared p{download_paths(target), piece_geometry(args.size), {}};
    auto const fresh = PartsNote{args.size, p.geometry.piece_bytes, {}, args.key, 0};
    auto note = read_parts_note(p.paths.sidecar);
    bool const matches = note && note->size == args.size && note->piece == p.geometry.piece_bytes &&
                         note->key == args.key && partial_file_id(p.paths.partial) == note->id;
    p.note = matches ? std::move(*note) : fresh;
    tidy_done(p.note, p.geometry.count);

    p.note.id = TRY(prepare_partial_file(p.paths, args.size));
    static_cast<void>(save_parts_note(p.note, p.paths.sidecar, p.paths.temporary));
    return p;
}

// Takes missing pieces in ascending order until none is left or the download stops.
asio::awaitable<void> connection_worker(std::shared_ptr<DownloadState> d,
                                        std::shared_ptr<std::vector<std::uint64_t> const> missing,
                                        std::shared_ptr<std::atomic<std::size_t>> next,
                                        std::shared_ptr<EndSignal> ended) {
    try {
        for (;;) {
            std::size_t const at = next->fetch_add(1);
            if (at >= missing->size())
                break;
            if (d->token.is_cancelled()) {
                d->fail(core::Error::cancelled());
                break;
            }
            if (auto fetched = co_await fetch_piece(*d, (*missing)[at]); !fetched) {
                d->fail(std::move(fetched).error());
                break;
            }
        }
    } catch (std::exception const& e) {
        d->fail(core::Error::failed(e.what()));
    } catch (...) {
        d->fail(core::Error::failed("a piece worker failed"));
    }
    ended->try_send(asio::error_code{}, true);
}

} // namespace

void DownloadState::fail(core::Error error) {
    {
        std::lock_guard lock{failure_mutex_};
        if (failure_)
            return;
        failure_ = std::move(error);
    }
    token.cancel();
}

std::optional<core::Error> DownloadState::failure() {
    std::lock_guard lock{failure_mutex_};
    return failure_;
}

asio::awaitable<core::Result<core::Answer>> vn_get(core::Live& live, core::Runtime& runtime,
                                                   std::filesystem::path app_data, GetArgs args,
                                                   GetTuning tuning) {
    // Refused before any file of the download is made.
    if (auto const checked = net::check_http_url(args.url); !checked)
        co_return std::unexpected(checked.error());
    std::uint64_t const conns =
        std::clamp<std::uint64_t>(args.conns.value_or(DefaultConnections), 1, MaxConnections);
    core::CancelToken const token;
    Registration const registration{live, args.key, token};
    auto const started = std::chrono::steady_clock::now();

    auto prepared = co_await runtime.run_blocking([&] { return prepare(app_data, args); });
    if (!prepared)
        co_return std::unexpected(std::move(prepared).error());

    auto d = std::make_shared<DownloadState>(live, runtime, args.key, args.url, prepared->paths,
                                             prepared->geometry, token, tuning);
    d->note = std::move(prepared->note);

    std::uint64_t present = 0;
    for (auto const index : d->note.done)
        present += d->geometry.length(index);
    d->bytes_on_disk = present;
    report_progress(live, args.key, present);

    auto missing = std::make_shared<std::vector<std::uint64_t>>();
    for (std::uint64_t i = 0; i < d->geometry.count; ++i)
        if (!std::ranges::binary_search(d->note.done, static_cast<std::uint32_t>(i)))
            missing->push_back(i);

    std::size_t const workers = std::min<std::size_t>(conns, missing->size());
    if (workers > 0) {
        auto ended = std::make_shared<EndSignal>(co_await asio::this_coro::executor, workers);
        auto next = std::make_shared<std::atomic<std::size_t>>(0);
        for (std::size_t w = 0; w < workers; ++w)
            runtime.spawn(connection_worker(d, missing, next, ended));
        for (std::size_t w = 0; w < workers; ++w)
            co_await ended->async_receive(asio::use_awaitable);
    }
    if (auto failed = d->failure())
        co_return std::unexpected(std::move(*failed));
    // Only a file whose every piece is recorded may take the final name.
    auto const recorded = [&d] {
        std::lock_guard lock{d->note_mutex};
        return d->note.done.size();
    }();
    if (recorded < d->geometry.count)
        co_return std::unexpected(core::Error::cancelled());

    auto finished = co_await runtime.run_blocking([&d]() -> core::Result<std::filesystem::path> {
        std::error_code ignored;
        std::filesystem::remove(d->paths.sidecar, ignored);
        return finish_partial_file(d->paths);
    });
    if (!finished)
        co_return std::unexpected(std::move(finished).error());

    auto const ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    core::OrderedJson answer;
    answer["bytes"] = args.size;
    answer["ms"] = ms.count();
    answer["path"] = finished->string();
    answer["pieces"] = d->geometry.count;
    co_return core::Answer::json(answer);
}

} // namespace varnello::transfer
