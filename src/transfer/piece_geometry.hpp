#pragma once

#include <cstdint>

namespace varnello::transfer {

// How a download of `size_bytes` is cut: pieces of 8 to 64 MiB, at most 64 of them up to 4 GiB.
// An empty file has no pieces at all: there is nothing to fetch.
struct PieceGeometry {
    std::uint64_t size_bytes = 0;
    std::uint64_t piece_bytes = 0;
    std::uint64_t count = 0;

    std::uint64_t start(std::uint64_t index) const { return index * piece_bytes; }
    // Bytes of piece `index`: the last piece may be shorter.
    std::uint64_t length(std::uint64_t index) const {
        std::uint64_t const begin = start(index);
        return begin >= size_bytes ? 0
                                   : (size_bytes - begin < piece_bytes ? size_bytes - begin : piece_bytes);
    }
};

PieceGeometry piece_geometry(std::uint64_t size_bytes);

} // namespace varnello::transfer
