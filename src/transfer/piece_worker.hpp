#pragma once

#include "core/error.hpp"
#include "transfer/download_state.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace varnello::transfer {

// Fetches piece `index` into the partial file and records it in the note: up to six attempts, each
// a fresh GET of the whole piece, with pauses of 1, 2, 4, 8 and 16 back-off units between them. An
// expired link, a server that ignores ranges and cancellation end it at once.
asio::awaitable<core::Result<void>> fetch_piece(DownloadState& download, std::uint64_t index);

// The first and last byte named by a Content-Range value "bytes a-b/total" (total may be "*").
std::optional<std::pair<std::uint64_t, std::uint64_t>> content_range(std::string_view value);

} // namespace varnello::transfer
