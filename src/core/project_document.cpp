/*
 * Takes one clip's path text out of a parsed project document, checking each level's type before
 * going into it.
 */
#include "core/project_document.hpp"

namespace varnello::core {

std::optional<std::string> project_clip_path(Json const& document, std::uint64_t index) {
    if (!document.is_object())
        return std::nullopt;
    auto const clips = document.find("clips");
    // Compared at 64 bits, before the cast below could narrow a huge index into range.
    if (clips == document.end() || !clips->is_array() || index >= clips->size())
        return std::nullopt;
    Json const& clip = (*clips)[static_cast<std::size_t>(index)];
    if (!clip.is_object())
        return std::nullopt;
    auto const path = clip.find("path");
    if (path == clip.end() || !path->is_string())
        return std::nullopt;
    return path->get<std::string>();
}

} // namespace varnello::core
