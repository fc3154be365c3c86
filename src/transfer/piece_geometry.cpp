/*
 * Derives the cut from the file size alone, so equal sizes are always cut alike.
 */
#include "transfer/piece_geometry.hpp"

#include <algorithm>

namespace varnello::transfer {

namespace {
constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t MinPieceBytes = 8 * MiB;
constexpr std::uint64_t MaxPieceBytes = 64 * MiB;
constexpr std::uint64_t TargetPieces = 64;

// Avoids a + b - 1, which could wrap for huge sizes.
constexpr std::uint64_t divide_up(std::uint64_t a, std::uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}
} // namespace

PieceGeometry piece_geometry(std::uint64_t size_bytes) {
    std::uint64_t piece = divide_up(std::max<std::uint64_t>(size_bytes, 1), TargetPieces);
    // 1000 MiB / 64 is 15.625 MiB, rounded up to 16: 63 pieces, the last 8 MiB.
    piece = divide_up(piece, MiB) * MiB;
    // Past 4 GiB the upper bound holds and the count grows instead: 5 GiB gives 80 pieces.
    piece = std::clamp(piece, MinPieceBytes, MaxPieceBytes);
    return {size_bytes, piece, divide_up(size_bytes, piece)};
}

} // namespace varnello::transfer
