#pragma once

#include "transfer/download_state.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace varnello::transfer {

// Puts the download's written pieces on the disk, then in the note, a batch at a time: one flush
// covers every piece written before it began, and each piece's connection has gone on to the next
// piece meanwhile. A piece the flush fails for, and every piece queued after a failed flush, fails
// as the download's piece failure. Ends once the queue is closed and empty.
asio::awaitable<void> flush_pieces(std::shared_ptr<DownloadState> d);

} // namespace varnello::transfer
