#pragma once

#include "core/md5.hpp"

#include <cstddef>

// MD5's block function, on one stream or on several at once.
namespace varnello::core::md5_blocks {

// Hashes `blocks` 64-byte blocks from `data` into `state`.
void one(Md5::State& state, unsigned char const* data, std::size_t blocks);

// How many streams many() takes: the lanes of the processor's vector unit, or 0 where it has none
// that serves.
std::size_t lanes();

// Hashes `blocks` blocks into each of lanes() states, states[i] from data[i].
void many(Md5::State* states, unsigned char const* const* data, std::size_t blocks);

} // namespace varnello::core::md5_blocks
