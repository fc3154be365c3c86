/*
 * Compares and trims header text by plain ASCII rules, independent of the locale.
 */
#include "net/header_text.hpp"

#include <algorithm>

namespace varnello::net {

bool iequals(std::string_view a, std::string_view b) {
    // Lengths must match too: "Host" equals "HOST" but not "Hosts".
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trim(std::string_view text) {
    auto const blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    // Still a view into the caller's text, empty if that was all blanks.
    return text;
}

} // namespace varnello::net
