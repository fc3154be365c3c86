#include "media/text_trim.hpp"

#include <array>

namespace varnello::media {

namespace {

// Every White_Space character above ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> WideSpaces{
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the white space character that `text` starts (or, with `at_end`, ends) with; 0 if none.
std::size_t space_length(std::string_view text, bool at_end) {
    if (text.empty())
        return 0;
    if (ascii_space(at_end ? text.back() : text.front()))
        return 1;
    auto matches = [&](std::string_view space) {
        return at_end ? text.ends_with(space) : text.starts_with(space);
    };
    for (std::string_view space : WideSpaces)
        if (matches(space))
            return space.size();
    return 0;
}

} // namespace

std::string_view trim_white_space(std::string_view text) {
    while (std::size_t n = space_length(text, false))
        text.remove_prefix(n);
    while (std::size_t n = space_length(text, true))
        text.remove_suffix(n);
    return text;
}

} // namespace varnello::media
