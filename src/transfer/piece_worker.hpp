#pragma once

#include "core/cancel_token.hpp"
#include "core/error.hpp"
#include "transfer/download_state.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnello::transfer {

// Fetches piece `index` into the partial file and queues it for the flush that lists it in the note
// (DownloadState::piece_written): up to six attempts, each
// a fresh GET of the whole piece, with pauses of 1, 2, 4, 8 and 16 back-off units between them. An
// expired link, a server that ignores ranges, a stated file length other than the download's size or
// another version of the object than the note's (both fail the whole download) and `stop` end it at
// once. Received bytes reach the file, and the
// progress count, as they arrive, written on the download client's thread.
asio::awaitable<core::Result<void>> fetch_piece(DownloadState& download, std::uint64_t index,
                                                core::CancelToken stop);

// A Content-Range value "bytes first-last/total": the bytes it names and the file's complete length,
// unless that is "*".
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;

    bool operator==(ContentRange const&) const = default;
};
std::optional<ContentRange> content_range(std::string_view value);

} // namespace varnello::transfer
