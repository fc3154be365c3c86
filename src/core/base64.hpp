#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnello::core {

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);

// Standard alphabet, read leniently: ASCII white space and "=" are dropped wherever they stand and
// spare low bits of the last character are ignored. Nothing when another character appears or one
// character is left over after the groups of four.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace varnello::core
