#pragma once

#include <string_view>

namespace varnello::media {

// Content-Type for a path text, from the text after its last "." (anywhere in the path), ASCII case
// ignored; "application/octet-stream" for anything unknown.
std::string_view media_type(std::string_view path);

} // namespace varnello::media
