#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace varnello::net {

// Request body buffers, handed from one request to the next. An upload sends its file as many
// requests of a few chunks each; fresh buffers for each would cost page faults on every byte of
// them, and the allocator gives large freed blocks straight back to the kernel.
class BufferShelf {
public:
    // A kept buffer, emptied, or a new one.
    std::string take();
    // Keeps a large enough buffer for a later request, while there is room on the shelf.
    void put(std::string buffer);

private:
    static constexpr std::size_t MinKeptBytes = 64 * 1024;
    // Two per request (the one curl sends from and the one being filled) for the uploads usually
    // in flight.
    static constexpr std::size_t MaxKept = 16;
    std::mutex mutex_;
    std::vector<std::string> kept_;
};

} // namespace varnello::net
