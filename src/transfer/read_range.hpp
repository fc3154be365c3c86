#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace varnello::core {
class Runtime;
}

namespace varnello::transfer {

// Answers up to `len` bytes of the file from `offset` as raw bytes, clamped to the file's end.
asio::awaitable<core::Result<core::Answer>> vn_read(core::Runtime& runtime, std::string path,
                                                    std::uint64_t offset, std::uint64_t len);

} // namespace varnello::transfer
