/*
 * Downloads one file in pieces over several connections and resumes from a note of the finished
 * ones. vn_get runs prepare for the disk work, then fetch_missing, whose workers draw piece
 * numbers from a shared list while a flusher deals with what they have written. They share one
 * DownloadState: pieces_mutex_ guards its running pieces and failures, note_mutex its note. The
 * workers must end before close_written, and the flusher after it, before vn_get judges the result
 * and gives the file its final name.
 */
#include "transfer/download.hpp"

#include "core/live.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "transfer/download_folder.hpp"
#include "transfer/piece_flush.hpp"
#include "transfer/piece_worker.hpp"
#include "transfer/registry.hpp"

#include <asio/experimental/awaitable_operators.hpp>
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

using namespace asio::experimental::awaitable_operators;

constexpr std::uint64_t DefaultConnections = 8;
constexpr std::uint64_t MaxConnections = 16;

// (The carried bool only sidesteps asio 1.22's ambiguous traits for a bare error_code signature.)
using EndSignal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// What the disk work before the first request settles.
struct Prepared {
    DownloadPaths paths;
    PieceGeometry geometry;
    PartsNote note;
    ClaimedPartial claimed; // held until the file has its final name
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

    Prepared p{download_paths(target), piece_geometry(args.size), {}, {}};
    // Claimed before the note is read: a download already running there keeps its note and its file.
    p.claimed = TRY(claim_partial_file(p.paths, MakeIfMissing::yes));
    auto const fresh = PartsNote{args.size, p.geometry.piece_bytes, {}, args.key, 0, {}};
    auto note = read_parts_note(p.paths.sidecar);
    // The old note counts only if size, piece length and key agree and the partial file is the
    // very one it was written for. A partial file made anew by the claim holds none of the listed
    // pieces, so trusting the note would leave holes.
    bool const matches = note && note->size == args.size && note->piece == p.geometry.piece_bytes &&
                         note->key == args.key && p.claimed.existed && p.claimed.id == note->id;
    p.note = matches ? std::move(*note) : fresh;
    // Later steps need this list in order: fetch_missing searches it by bisection, and vn_get
    // compares its length with the piece count.
    tidy_done(p.note, p.geometry.count);

    TRY(size_partial_file(p.claimed, p.paths, args.size));
    // Ties the saved note to this partial file, which the next call checks by id.
    p.note.id = p.claimed.id;
    // A failed save doesn't stop the download; what is at stake is resuming it later.
    static_cast<void>(save_parts_note(p.note, p.paths.sidecar, p.paths.temporary));
    return p;
}

// Takes missing pieces in ascending order until none is left or none is wanted any more.
asio::awaitable<void> connection_worker(std::shared_ptr<DownloadState> d,
                                        std::shared_ptr<std::vector<std::uint64_t> const> missing,
                                        std::shared_ptr<std::atomic<std::size_t>> next,
                                        std::shared_ptr<EndSignal> ended) {
    // Declared outside the try so that the handlers can name the piece. An exception before the
    // first piece is taken is charged to piece 0.
    std::optional<std::uint64_t> index;
    try {
        for (;;) {
            // Each worker gets a slot of its own without a lock. With 3 missing pieces and 2
            // workers, slots 0 to 2 are fetched, and slots 3 and 4 end the workers.
            std::size_t const at = next->fetch_add(1);
            if (at >= missing->size())
                break;
            index = (*missing)[at];
            auto const piece = d->begin_piece(*index);
            // Leaving the loop is enough: later slots hold higher indexes and the limit in
            // begin_piece just falls, so they would be refused too.
            if (!piece)
                break;
            auto fetched = co_await fetch_piece(*d, *index, *piece);
            d->end_piece(*index);
            if (!fetched)
                d->piece_failed(*index, std::move(fetched).error());
        }
    } catch (std::exception const& e) {
        d->end_piece(index.value_or(0));
        d->piece_failed(index.value_or(0), core::Error::failed(e.what()));
    } catch (...) {
        d->end_piece(index.value_or(0));
        d->piece_failed(index.value_or(0), core::Error::failed("a piece worker failed"));
    }
    // Reached after a caught exception as well, since fetch_missing waits for one signal from each
    // worker.
    ended->try_send(asio::error_code{}, true);
}

asio::awaitable<void> flusher(std::shared_ptr<DownloadState> d, std::shared_ptr<EndSignal> ended) {
    co_await flush_pieces(d);
    ended->try_send(asio::error_code{}, true);
}

// Passes an abort on to the running pieces, until the download is over.
asio::awaitable<void> stop_on_abort(std::shared_ptr<DownloadState> d, core::CancelToken over) {
    try {
        co_await (d->token.cancelled() || over.cancelled());
    } catch (...) {
    }
    // The wait also ends when the download is over or when it throws, so the token itself is asked
    // whether this is an abort.
    if (d->token.is_cancelled())
        d->stop_all();
}

// Fetches the pieces `note` lacks and answers the state they leave, with the client ended.
asio::awaitable<std::shared_ptr<DownloadState>> fetch_missing(core::Live& live, core::Runtime& runtime,
                                                              GetArgs const& args, Prepared const& prepared,
                                                              PartsNote note, bool validator_confirmed,
                                                              core::CancelToken token, GetTuning tuning,
                                                              std::uint64_t conns) {
    auto d = std::make_shared<DownloadState>(live, runtime, args.key, args.url, prepared.paths,
                                             prepared.geometry, std::move(token), tuning);
    d->note = std::move(note);
    d->validator_confirmed = validator_confirmed;

    // Progress starts from the bytes already recorded, so a resumed download doesn't begin its
    // report at zero.
    std::uint64_t present = 0;
    for (auto const index : d->note.done)
        present += d->geometry.length(index);
    d->bytes_on_disk = present;
    report_progress(live, args.key, present);

    // Built in ascending order. With 5 pieces and 0 and 2 done, it holds 1, 3 and 4.
    auto missing = std::make_shared<std::vector<std::uint64_t>>();
    for (std::uint64_t i = 0; i < d->geometry.count; ++i)
        if (!std::ranges::binary_search(d->note.done, static_cast<std::uint32_t>(i)))
            missing->push_back(i);

    // No more workers than pieces: 8 connections with 3 pieces missing start 3. An empty or fully
    // recorded file gives 0, and the whole block is skipped.
    std::size_t const workers = std::min<std::size_t>(conns, missing->size());
    if (workers > 0) {
        // Room for one signal per worker and one from the flusher, so try_send finds space even
        // before anyone receives.
        auto ended = std::make_shared<EndSignal>(co_await asio::this_coro::executor, workers + 1);
        auto next = std::make_shared<std::atomic<std::size_t>>(0);
        core::CancelToken const over;
        runtime.spawn(stop_on_abort(d, over));
        runtime.spawn(flusher(d, ended));
        for (std::size_t w = 0; w < workers; ++w)
            runtime.spawn(connection_worker(d, missing, next, ended));
        for (std::size_t w = 0; w < workers; ++w)
            co_await ended->async_receive(asio::use_awaitable);
        // The last written pieces are flushed and listed before the answer.
        d->close_written();
        co_await ended->async_receive(asio::use_awaitable);
        // Releases stop_on_abort, which would otherwise go on waiting and hold the state.
        over.cancel();
    }
    // Ending the client may have to wait for its thread, so it happens on the blocking pool. The
    // destructor's later call then finds nothing to end.
    co_await runtime.run_blocking([&d] { d->end_client(); });
    co_return d;
}

} // namespace

DownloadState::DownloadState(core::Live& live_, core::Runtime& runtime_, std::string key_, std::string url_,
                             DownloadPaths paths_, PieceGeometry geometry_, core::CancelToken token_,
                             GetTuning tuning_)
    : live{live_}, runtime{runtime_}, key{std::move(key_)}, url{std::move(url_)}, paths{std::move(paths_)},
      geometry{geometry_}, token{std::move(token_)}, tuning{tuning_} {
    written_bell_ = std::make_unique<Bell>(runtime.executor(), 1);
    client_ = std::make_unique<net::HttpClient>(net::ClientRole::dedicated);
}

// The client's thread may still hold a sink that writes into this state: it ends first.
DownloadState::~DownloadState() {
    end_client();
}

void DownloadState::end_client() {
    client_.reset();
}

// The check and the entry in running_ share one lock with stop_from. A piece is thus either
// refused by the lowered limit or already listed for cancelling; none slips between.
std::optional<core::CancelToken> DownloadState::begin_piece(std::uint64_t index) {
    std::lock_guard lock{pieces_mutex_};
    if (index >= wanted_below_ || token.is_cancelled())
        return std::nullopt;
    return running_.try_emplace(index).first->second;
}

void DownloadState::end_piece(std::uint64_t index) {
    std::lock_guard lock{pieces_mutex_};
    // Erasing an absent index does nothing, so the worker's handlers may call this for a piece
    // that has already ended.
    running_.erase(index);
}

// Lowers the limit and cancels running pieces from `index` up. With 3, 5 and 8 running,
// stop_from(6) cancels 8 and lets 3 and 5 finish. The tokens are copied so that cancelling happens
// outside the lock, which code woken by it may need for end_piece.
void DownloadState::stop_from(std::uint64_t index) {
    std::vector<core::CancelToken> stopping;
    {
        std::lock_guard lock{pieces_mutex_};
        wanted_below_ = std::min(wanted_below_, index);
        for (auto at = running_.lower_bound(index); at != running_.end(); ++at)
            stopping.push_back(at->second);
    }
    for (auto const& piece : stopping)
        piece.cancel();
}

// Keeps the error of the lowest piece, whatever order they fail in. If 7 fails, pieces from 8 up
// are stopped, and their cancellation errors can't displace the real cause. If 4 then fails, it
// replaces 7 and the limit drops to 5.
void DownloadState::piece_failed(std::uint64_t index, core::Error error) {
    {
        std::lock_guard lock{pieces_mutex_};
        if (!lowest_failure_ || index < lowest_failure_->first)
            lowest_failure_.emplace(index, std::move(error));
    }
    stop_from(index + 1);
}

// Keeps the first such error and drops the limit to 0, so no further piece can begin.
void DownloadState::file_failed(core::Error error) {
    {
        std::lock_guard lock{pieces_mutex_};
        if (!file_failure_)
            file_failure_ = std::move(error);
    }
    stop_from(0);
}

// Records no error of its own, so vn_get may learn of an abort just from the count of recorded
// pieces.
void DownloadState::stop_all() {
    stop_from(0);
}

// An error of the whole file outranks those of single pieces. The caller gets a copy, so asking
// again gives the same answer.
std::optional<core::Error> DownloadState::failure() {
    std::lock_guard lock{pieces_mutex_};
    if (file_failure_)
        return file_failure_;
    if (lowest_failure_)
        return lowest_failure_->second;
    return std::nullopt;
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

    // The note is moved out here, so a second pass must start from d->note and not from the
    // prepared one.
    auto d = co_await fetch_missing(live, runtime, args, *prepared, std::move(prepared->note), false, token,
                                    tuning, conns);
    // The note was of another version of the object: the pieces it listed are fetched again.
    bool const stale = [&d] {
        std::lock_guard lock{d->note_mutex};
        return d->object_check == ObjectCheck::stale_note;
    }();
    // Repeated at most once, and with a new state and client. The first pass's workers and flusher
    // have ended by now, so its note is read without the lock.
    if (stale && !d->failure())
        d = co_await fetch_missing(live, runtime, args, *prepared, d->note, true, token, tuning, conns);
    if (auto failed = d->failure())
        co_return std::unexpected(std::move(*failed));
    // Only a file whose every piece is recorded may take the final name.
    auto const recorded = [&d] {
        std::lock_guard lock{d->note_mutex};
        return d->note.done.size();
    }();
    // An abort between two pieces leaves no failure: begin_piece refuses and the workers simply
    // end. The short count, say 3 of 5, is what shows it. An empty file passes with 0 of 0.
    if (recorded < d->geometry.count)
        co_return std::unexpected(core::Error::cancelled());

    auto finished = co_await runtime.run_blocking([&d]() -> core::Result<std::filesystem::path> {
        std::error_code ignored;
        // An error here can be ignored: once the partial file has its final name, prepare finds
        // none existing and drops a leftover note.
        std::filesystem::remove(d->paths.sidecar, ignored);
        return finish_partial_file(d->paths);
    });
    if (!finished)
        co_return std::unexpected(std::move(finished).error());

    auto const ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    core::OrderedJson answer;
    // The size of the whole file, including pieces that an earlier call fetched, while the time
    // covers this call alone.
    answer["bytes"] = args.size;
    answer["ms"] = ms.count();
    answer["path"] = finished->string();
    answer["pieces"] = d->geometry.count;
    co_return core::Answer::json(answer);
}

} // namespace varnello::transfer
