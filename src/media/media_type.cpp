/*
 * Looks up the content type in a small table by linear search, after lowering the extension to
 * match the table's lowercase keys.
 */
#include "media/media_type.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace varnello::media {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> Types{{
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"wav", "audio/wav"},
    {"bwf", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
}};

} // namespace

std::string_view media_type(std::string_view path) {
    auto const dot = path.rfind('.');
    // Without a dot the whole path is looked up, so "mp4" alone gives video/mp4. A trailing dot
    // leaves an empty text, which matches no entry.
    std::string_view const extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    // No listed extension is longer than four letters.
    if (extension.size() <= 4) {
        std::string lowered{extension};
        std::ranges::transform(lowered, lowered.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        // The returned view points at a string literal, so it outlives the path.
        for (auto const& [known, type] : Types)
            if (known == lowered)
                return type;
    }
    return "application/octet-stream";
}

} // namespace varnello::media
