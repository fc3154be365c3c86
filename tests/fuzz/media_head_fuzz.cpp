// libFuzzer target: request heads as they arrive in 2048-byte reads, then the parts the server uses.
#include "media/byte_range.hpp"
#include "media/http_head.hpp"
#include "media/media_type.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace varnello::media;

namespace {

// Compares addresses, not text, so a view into some other copy of the same bytes aborts too. Empty
// views are let through, as they may point nowhere.
void check_inside(std::string_view part, std::string_view whole) {
    if (!part.empty() &&
        (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const input{reinterpret_cast<char const*>(data), size};
    std::string buffer;
    // The whole buffer is scanned again after each read: with 2048-byte reads, 5000 bytes arrive
    // as 2048, 2048 and 904.
    for (std::size_t at = 0; at < input.size(); at += HeadReadBytes) {
        buffer.append(input.substr(at, HeadReadBytes));
        HeadScan const scan = scan_head(buffer);
        if (scan.state == HeadState::TooLong)
            return 0;
        if (scan.state != HeadState::Complete)
            continue;
        // head_bytes leaves out the four bytes that end the head, so those must be in the buffer
        // as well.
        if (scan.head_bytes + 4 > buffer.size())
            std::abort();
        // An exact copy, so that a view running past the head is caught; it must outlive request,
        // whose views point into it.
        std::string const head = buffer.substr(0, scan.head_bytes);
        RequestHead const request = parse_head(head);
        check_inside(request.method, head);
        check_inside(request.target, head);
        if (request.range) {
            check_inside(*request.range, head);
            // For length 0 no span can pass, since end >= 0 always holds: an empty file must give
            // none.
            for (std::uint64_t length : {0ull, 1ull, 1000ull, ~0ull})
                if (auto span = evaluate_range(*request.range, length);
                    span && (span->start > span->end || span->end >= length))
                    std::abort();
        }
        if (auto parts = token_target(request.target, "0123456789abcdef0123456789abcdef")) {
            check_inside((*parts)[0], head);
            check_inside((*parts)[1], head);
            if ((*parts)[0].find('/') != std::string_view::npos ||
                (*parts)[1].find('/') != std::string_view::npos)
                std::abort();
        }
        (void)media_type(request.target);
        // One head per input; whatever follows it is not scanned.
        return 0;
    }
    return 0;
}
