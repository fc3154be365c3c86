#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnello::core {
class Runtime;
}

namespace varnello::transfer {

// Ranges this long are answered as the open file range rather than read first.
inline constexpr std::uint64_t DeferredReadBytes = std::uint64_t{1} << 20;
// Open ranges held at once; each holds a descriptor until its link is fetched or dropped, so past
// this many a read of `DeferredReadBytes` or more fails. The media server keeps fewer of those not yet
// taken, dropping the oldest, so only reads being sent at once can reach it.
inline constexpr std::size_t MaxOpenRanges = 256;

// Answers up to `len` bytes of the file from `offset` as raw bytes, clamped to the file's end. The
// file is opened and checked here, so its failures are the call's; from `DeferredReadBytes` on, the
// answer is the open range (`Answer::file`), read by whoever sends it, and never read here.
asio::awaitable<core::Result<core::Answer>> vn_read(core::Runtime& runtime, std::string path,
                                                    std::uint64_t offset, std::uint64_t len);

// The bytes of a range answer, for a channel that must hold them whole. Blocking.
core::Result<core::Answer> read_file_bytes(core::FileBytes const& range);

} // namespace varnello::transfer
