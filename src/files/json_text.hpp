#pragma once

#include <string>
#include <string_view>

namespace varnello::files {

// Appends `bytes` as a JSON string literal. Invalid UTF-8 (a path's raw bytes) becomes U+FFFD, one per
// maximal invalid subpart, as the JSON writer does for every other answer.
void append_json_string(std::string& out, std::string_view bytes);

// `bytes` as valid UTF-8, with the same replacement.
std::string lossy_utf8(std::string_view bytes);

} // namespace varnello::files
