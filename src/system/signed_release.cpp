/*
 * Decides from a package's signed trusted comment whether the package may be installed. The
 * comment is split strictly into three words, then its name, target and version are checked in
 * turn, and the first mismatch gives the reason for the refusal.
 */
#include "system/signed_release.hpp"

#include <array>
#include <optional>

namespace varnello::system {

namespace {

// The three words of "varnello VERSION TARGET", separated by single spaces.
std::optional<std::array<std::string_view, 3>> words_of(std::string_view comment) {
    std::array<std::string_view, 3> words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        auto const space = comment.find(' ');
        bool const last = i + 1 == words.size();
        // The first two words must be followed by a space and the third must not, so two words or
        // four both fail. A double space leaves an empty word and fails below.
        if (last != (space == std::string_view::npos))
            return std::nullopt;
        words[i] = comment.substr(0, space);
        if (words[i].empty())
            return std::nullopt;
        comment.remove_prefix(last ? comment.size() : space + 1);
    }
    return words;
}

core::Error refused(std::string_view why) {
    return core::Error::failed("the update package was refused: " + std::string{why});
}

} // namespace

core::Result<void> check_signed_release(std::string_view trusted_comment, Semver const& offered,
                                        Semver const& running, std::string_view target) {
    auto const words = words_of(trusted_comment);
    if (!words || (*words)[0] != "varnello")
        return std::unexpected(refused("its signature names no version"));
    auto const version = parse_semver((*words)[1]);
    if (!version)
        return std::unexpected(refused("its signature names no version"));
    if ((*words)[2] != target)
        return std::unexpected(refused("it is signed for another system"));
    // Parsed versions are compared, so "v1.2.3" equals "1.2.3" and build metadata makes no
    // difference.
    if (*version != offered)
        return std::unexpected(refused("it is signed as another version than the one offered"));
    // An equal version is refused too, so the running version is not installed over itself.
    if (*version <= running)
        return std::unexpected(refused("it is not newer than the running program"));
    return {};
}

} // namespace varnello::system
