#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace varnello::core {

// The "path" text of clip `index` in a project document; nothing when the document has no such clip
// or the clip no path text.
std::optional<std::string> project_clip_path(Json const& document, std::uint64_t index);

} // namespace varnello::core
