#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::system {

// A semantic version. Build metadata is kept out: it takes no part in ordering.
struct Semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre; // pre-release identifiers; empty for a release

    // Precedence order: a pre-release sorts before its release, identifiers compare one by one.
    std::strong_ordering operator<=>(Semver const& other) const;
    bool operator==(Semver const& other) const { return (*this <=> other) == 0; }
};

// "1.2.3", "1.2.3-beta.2+build.5"; a leading "v" is allowed. Nothing for anything else.
std::optional<Semver> parse_semver(std::string_view text);

} // namespace varnello::system
