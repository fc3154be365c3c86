/*
 * Finds where a request head ends, cuts it into the method, target and range, and splits a target
 * into the two parts behind its token. Parsing moves views along the caller's text and copies
 * nothing, so the results last only as long as that text.
 */
#include "media/http_head.hpp"

#include "media/text_trim.hpp"

#include <algorithm>

namespace varnello::media {

namespace {

constexpr std::string_view LineEnd = "\r\n";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

// The text up to the first `separator` (all of it when there is none), removed from `rest`.
std::string_view take_until(std::string_view& rest, std::string_view separator) {
    auto const at = rest.find(separator);
    std::string_view const piece = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view{} : rest.substr(at + separator.size());
    return piece;
}

} // namespace

HeadScan scan_head(std::string_view buffer) {
    if (buffer.size() >= 4) {
        if (auto const at = buffer.find("\r\n\r\n"); at != std::string_view::npos)
            return {HeadState::Complete, at};
    }
    // Reached only without a blank line, so a longer buffer that holds one is still complete. At
    // exactly 16384 bytes reading goes on; one more is too long.
    return {buffer.size() > MaxHeadBytes ? HeadState::TooLong : HeadState::ReadMore, 0};
}

RequestHead parse_head(std::string_view head) {
    RequestHead request;
    std::string_view rest = head;
    std::string_view request_line = take_until(rest, LineEnd);
    // "GET /a HTTP/1.1" gives "GET" and "/a" and leaves the version unread.
    request.method = take_until(request_line, " ");
    request.target = take_until(request_line, " ");

    while (!rest.empty()) {
        std::string_view const line = take_until(rest, LineEnd);
        auto const colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        if (equals_ignoring_ascii_case(trim_white_space(line.substr(0, colon)), "range")) {
            request.range = trim_white_space(line.substr(colon + 1));
            break;
        }
    }
    return request;
}

std::optional<std::array<std::string_view, 2>> token_target(std::string_view target, std::string_view token) {
    target = target.substr(0, target.find('?'));
    auto const first = target.find_first_not_of('/');
    if (first == std::string_view::npos)
        return std::nullopt;
    // "//t/a/b/" has its first other character at 2 and its last at 6, so 5 characters remain:
    // "t/a/b".
    target = target.substr(first, target.find_last_not_of('/') - first + 1);

    std::array<std::string_view, 3> segments;
    for (std::string_view& segment : segments) {
        // Only running out of text ends the split early; "t//b" passes with an empty second
        // segment.
        if (target.empty() && &segment != segments.data())
            return std::nullopt; // fewer than three
        segment = take_until(target, "/");
    }
    // Text left over means a fourth segment, as "c" in "t/a/b/c".
    if (!target.empty() || segments[0] != token)
        return std::nullopt;
    return std::array{segments[1], segments[2]};
}

} // namespace varnello::media
