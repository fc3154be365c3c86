/*
 * Parses semantic versions and orders them by precedence. parse_semver peels the text from the
 * outside in: leading "v", build metadata, pre-release, then the three numbers. The ordering
 * relies on what parsing enforced, above all that numeric identifiers have no leading zeros.
 */
#include "system/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace varnello::system {

namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A numeric part without leading zeros that fits in 64 bits.
std::optional<std::uint64_t> number_of(std::string_view text) {
    // "0" passes and "01" does not. A value past 64 bits, such as 18446744073709551616, makes
    // from_chars fail and gives nothing.
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and the callers' checks can refuse the
// empty one. The result has at least one part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto const at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::strong_ordering compare_identifiers(std::string const& a, std::string const& b) {
    bool const a_numeric = is_digits(a);
    bool const b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Numeric identifiers have no leading zeros, so the longer one is the larger.
        if (auto const by_length = a.size() <=> b.size(); by_length != 0)
            return by_length;
        // With equal lengths, comparing digits as text gives the same order as comparing the
        // numbers, with no limit on their size.
        return a <=> b;
    }
    // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-beta.
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

} // namespace

std::strong_ordering Semver::operator<=>(Semver const& other) const {
    if (auto const c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        c != 0)
        return c;
    // Has to come before the loop: an empty list would skip it, and the size comparison would then
    // put the release before its pre-release.
    if (pre.empty() != other.pre.empty())
        return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < pre.size() && i < other.pre.size(); ++i)
        if (auto const c = compare_identifiers(pre[i], other.pre[i]); c != 0)
            return c;
    // The shared identifiers are equal here, so the longer list is higher: beta comes before
    // beta.1.
    return pre.size() <=> other.pre.size();
}

std::optional<Semver> parse_semver(std::string_view text) {
    if (text.starts_with('v'))
        text.remove_prefix(1);
    // Cut off before the search for "-", because build metadata may contain one: "1.2.3+a-b" has
    // no pre-release.
    if (auto const plus = text.find('+'); plus != std::string_view::npos) {
        for (std::string_view part : split(text.substr(plus + 1), '.'))
            if (!is_identifier(part))
                return std::nullopt;
        text = text.substr(0, plus);
    }
    Semver version;
    if (auto const dash = text.find('-'); dash != std::string_view::npos) {
        for (std::string_view part : split(text.substr(dash + 1), '.')) {
            // number_of refuses leading zeros, which compare_identifiers depends on when it
            // compares lengths. Build metadata has no such check, so "+001" passes.
            if (!is_identifier(part) || (is_digits(part) && !number_of(part)))
                return std::nullopt;
            version.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto const core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    auto const major = number_of(core[0]);
    auto const minor = number_of(core[1]);
    auto const patch = number_of(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

} // namespace varnello::system
