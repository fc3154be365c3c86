#pragma once

#include "core/cancel_token.hpp"
#include "core/error.hpp"
#include "net/http_client.hpp"
#include "transfer/partial_file.hpp"
#include "transfer/parts_note.hpp"
#include "transfer/piece_geometry.hpp"

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnello::core {
struct Live;
class Runtime;
} // namespace varnello::core

namespace varnello::transfer {

// Knobs that tests turn; the program uses the defaults.
struct GetTuning {
    std::chrono::milliseconds backoff_unit{1000}; // the pause after a piece's first failed attempt
    // Written bytes are sent to the disk in steps of this size, ahead of the flush at a piece's end:
    // smaller steps cost more in the file system than they save at the flush.
    std::uint64_t write_back_bytes = 4 * 1024 * 1024;
    // A piece's connection on which nothing moves for this long has dropped.
    std::chrono::milliseconds silence_limit = net::DefaultSilenceLimit;
};

// What the answers of one call have shown about the stored object.
enum class ObjectCheck {
    same,       // every validator so far matched the note's, or there was none
    stale_note, // the first answer of the call carried another validator than the note of an earlier one
    changed,    // the object changed while this call fetched its pieces
};

// What the piece workers of one download share. Owned through a shared_ptr by the download and each
// worker; the members without a lock are set before any worker starts and never change.
struct DownloadState {
    DownloadState(core::Live& live_, core::Runtime& runtime_, std::string key_, std::string url_,
                  DownloadPaths paths_, PieceGeometry geometry_, core::CancelToken token_, GetTuning tuning_);
    ~DownloadState();
    DownloadState(DownloadState const&) = delete;
    DownloadState& operator=(DownloadState const&) = delete;

    core::Live& live;
    core::Runtime& runtime;
    std::string key;
    std::string url;
    DownloadPaths paths;
    PieceGeometry geometry;
    core::CancelToken token; // the registered one: set when the download is aborted
    GetTuning tuning;

    // Bytes of the file known to be on disk: finished pieces plus what running attempts wrote.
    std::atomic<std::uint64_t> bytes_on_disk{0};

    std::mutex note_mutex; // serialises adding to the note and saving it
    PartsNote note;
    bool validator_confirmed = false; // under note_mutex: an answer of this call carried note.validator
    bool listing_closed = false;      // under note_mutex: the object changed; no piece is listed any more
    ObjectCheck object_check = ObjectCheck::same; // under note_mutex

    // Checks the stored object's validator from one answer (empty when it sent none) against the note's,
    // on the download client's thread. A first one is kept. Another one than an earlier answer of this
    // call gave means the object changed under the download: the note starts afresh and the download
    // fails. Another one than the note of an earlier call gave, before any answer of this call, means
    // the note is stale: it starts afresh with this answer's piece, and the call fetches the pieces the
    // old note listed once more after the others.
    core::Result<void> check_validator(std::string const& seen);

    // A piece whose bytes are all in the file waits here for the flush that lets the note list it
    // (flush_pieces), while its connection goes on.
    void piece_written(std::uint64_t index);
    // No piece will be written any more: the flusher ends after the last ones.
    void close_written();
    // The flusher's next batch, waited for; empty once the queue is closed and drained.
    asio::awaitable<std::vector<std::uint64_t>> written_pieces();
    // What is queued now, perhaps nothing.
    std::vector<std::uint64_t> written_now();

    // Piece `index` starts: answers the token that stops it once it is no longer wanted, or nothing
    // when it is not wanted already. `end_piece` forgets it again.
    std::optional<core::CancelToken> begin_piece(std::uint64_t index);
    void end_piece(std::uint64_t index);

    // The download answers the failure of the lowest piece that failed. So a failure stops the pieces
    // above it at once, while those below go on: one of them may still fail first in that order.
    void piece_failed(std::uint64_t index, core::Error error);
    // A failure that holds for the whole file: every piece stops, and it is the download's answer.
    void file_failed(core::Error error);
    // Stops every piece (the download was aborted).
    void stop_all();

    std::optional<core::Error> failure();

    // The download's own HTTP client. Its one thread writes every received byte of the download to
    // the file, so the writes keep to one thread and a slow disk holds up this download alone.
    net::HttpClient& client() { return *client_; }
    // Ends the client once no piece runs: waits for its thread's current write, so a blocking
    // thread should call it.
    void end_client();

private:
    // Stops the pieces from `index` on, running or not yet started.
    void stop_from(std::uint64_t index);

    std::mutex pieces_mutex_;
    std::map<std::uint64_t, core::CancelToken> running_;
    std::uint64_t wanted_below_ = std::numeric_limits<std::uint64_t>::max();
    std::optional<std::pair<std::uint64_t, core::Error>> lowest_failure_;
    std::optional<core::Error> file_failure_;
    std::mutex written_mutex_;
    std::vector<std::uint64_t> written_;
    bool written_closed_ = false;
    // Rung when a piece is queued or the queue closes. (The carried bool only sidesteps asio 1.22's
    // ambiguous traits for a bare error_code signature.)
    using Bell = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    std::unique_ptr<Bell> written_bell_;
    std::unique_ptr<net::HttpClient> client_;
};

} // namespace varnello::transfer
