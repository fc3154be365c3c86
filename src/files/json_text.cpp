/*
 * Turns raw bytes into valid UTF-8, either as plain text or as a quoted JSON string. Both go
 * through scan_utf8, which splits the input into valid runs and invalid parts; the callers differ
 * in what they do with a run, copying it or escaping it.
 */
#include "files/json_text.hpp"

#include "net/url_encoding.hpp"

namespace varnello::files {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// Calls `plain(run)` for runs of valid UTF-8 and `replaced()` for each invalid subpart.
template<typename Plain, typename Replaced>
void scan_utf8(std::string_view bytes, Plain plain, Replaced replaced) {
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        // Positive is the length of a valid sequence, otherwise the negated length of the invalid
        // part to skip.
        int const length = net::detail::utf8_sequence_length(bytes, i);
        if (length > 0) {
            i += static_cast<std::size_t>(length);
            continue;
        }
        // For "ab", one invalid byte and "c", this passes on "ab", then the replacement goes out,
        // and run and i become 3, which leaves "c" for the last call. The run may be empty.
        plain(bytes.substr(run, i - run));
        replaced();
        i += static_cast<std::size_t>(-length);
        run = i;
    }
    plain(bytes.substr(run));
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        // Compared as unsigned, so the bytes of multi-byte characters count as 0x80 and up and
        // stay in the run.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += Hex[c >> 4];
            out += Hex[c & 0xf];
        }
    }
    out.append(text.substr(run));
}

} // namespace

void append_json_string(std::string& out, std::string_view bytes) {
    out += '"';
    scan_utf8(
        bytes, [&](std::string_view run) { append_escaped(out, run); }, [&] { out += Replacement; });
    out += '"';
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    scan_utf8(
        bytes, [&](std::string_view run) { out += run; }, [&] { out += Replacement; });
    return out;
}

} // namespace varnello::files
