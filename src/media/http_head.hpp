#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace varnello::media {

// Request heads are read in steps of this size into one buffer...
inline constexpr std::size_t HeadReadBytes = 2048;
// ...which may grow past this many bytes only by the read that finds the blank line.
inline constexpr std::size_t MaxHeadBytes = 16384;

enum class HeadState { Complete, ReadMore, TooLong };

struct HeadScan {
    HeadState state = HeadState::ReadMore;
    std::size_t head_bytes = 0; // for Complete: bytes before the blank line
};

// Looks at everything read so far and says whether the head is complete.
HeadScan scan_head(std::string_view buffer);

// What the server uses of a head; views into the head text.
struct RequestHead {
    std::string_view method;
    std::string_view target;
    std::optional<std::string_view> range; // value of the first Range line, trimmed
};

// Never fails: missing parts come out empty. Works on the raw bytes; invalid UTF-8 can never equal a
// method, a token, an id, a digit or white space, so decoding it first would change no outcome.
RequestHead parse_head(std::string_view head);

// The second and third segments of a target of the form "/" token "/" a "/" b (query cut off, outer
// slashes ignored); nothing for any other shape or another token.
std::optional<std::array<std::string_view, 2>> token_target(std::string_view target, std::string_view token);

} // namespace varnello::media
