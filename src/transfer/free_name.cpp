/*
 * Makes file names that fit a length limit and finds one that is not taken. first_free_path tries
 * candidates in turn; each is built by splitting the target's last component into stem and
 * extension, dropping bidirectional controls on the way, and letting fit shorten the parts.
 * Lengths are counted in bytes, and the folder before the name stays as it is.
 */
#include "transfer/free_name.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace varnello::transfer {

namespace {

constexpr std::size_t UsualNameLimit = 255;

// The largest cut at or before `at` that does not split a UTF-8 character. Bytes that are not
// UTF-8 are cut anywhere after three steps back.
std::size_t character_boundary(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return text.size();
    std::size_t cut = at;
    // Continuation bytes look like 10xxxxxx, and a character has at most three. For "aé" (61 C3
    // A9) cut at 2, text[2] is A9, so the cut steps back to 1 and leaves "a".
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 ? at : cut;
}

std::string cut(std::string_view text, std::size_t room) {
    return std::string{text.substr(0, character_boundary(text, room))};
}

// stem + tail + extension in at most `limit` bytes: the stem gives way first, then the extension.
std::string fit(std::string_view stem, std::string_view tail, std::string_view extension, std::size_t limit) {
    if (stem.size() + tail.size() + extension.size() <= limit)
        return std::string{stem}.append(tail).append(extension);
    // Strictly less, so that at least one byte is left for the stem. With a limit of 12,
    // "holiday-video", " 2" and ".mov" leave 6 bytes for the stem: "holida 2.mov". The kept stem
    // is still empty when its first character needs more bytes than there are.
    if (tail.size() + extension.size() < limit)
        if (auto kept = cut(stem, limit - tail.size() - extension.size()); !kept.empty())
            return kept.append(tail).append(extension);
    std::string const whole = std::string{stem}.append(extension);
    // The tail goes on after the cut so that the number survives: "a.verylong" with " 2" in 5
    // bytes becomes "a.v 2".
    return cut(whole, limit > tail.size() ? limit - tail.size() : 0).append(tail);
}

struct NameParts {
    std::string stem;
    std::string extension;
};

NameParts split(std::filesystem::path const& target) {
    std::string const name = without_bidi_controls(target.filename().string());
    auto const dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

} // namespace

std::string without_bidi_controls(std::string_view name) {
    std::string kept;
    kept.reserve(name.size());
    for (std::size_t at = 0; at < name.size(); ++at) {
        // E2 80 AA–AE is U+202A–U+202E, E2 81 A6–A9 is U+2066–U+2069.
        if (name[at] == '\xE2' && at + 2 < name.size()) {
            auto const second = static_cast<unsigned char>(name[at + 1]);
            auto const third = static_cast<unsigned char>(name[at + 2]);
            if ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
                (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
                // With the loop's own step this skips all three bytes of the character.
                at += 2;
                continue;
            }
        }
        kept += name[at];
    }
    return kept;
}

std::size_t name_limit(std::filesystem::path const& folder) {
    // pathconf gives -1 both on failure and for "no limit"; either way the usual limit applies.
    long const limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : UsualNameLimit;
}

std::filesystem::path numbered_variant(std::filesystem::path const& target, std::uint64_t n,
                                       std::size_t limit) {
    auto const [stem, extension] = split(target);
    std::string number = std::to_string(n);
    number.insert(0, 1, ' ');
    return target.parent_path() / fit(stem, number, extension, limit);
}

std::filesystem::path fitted_name(std::filesystem::path const& target, std::size_t limit) {
    auto const [stem, extension] = split(target);
    return target.parent_path() / fit(stem, "", extension, limit);
}

core::Result<std::filesystem::path> first_free_path(std::filesystem::path const& target, std::size_t limit) {
    for (std::uint64_t n = 1;; ++n) {
        auto candidate = n == 1 ? fitted_name(target, limit) : numbered_variant(target, n, limit);
        struct stat info {};
        // lstat looks at a link itself; stat would report a broken one as not found, and its name
        // would pass as free.
        if (::lstat(candidate.c_str(), &info) == 0)
            continue;
        if (errno == ENOENT)
            return candidate;
        return std::unexpected(core::Error::os("couldn't look for " + candidate.string() + ": ", errno));
    }
}

} // namespace varnello::transfer
