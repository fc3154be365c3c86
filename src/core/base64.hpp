#pragma once

#include <string>
#include <string_view>

namespace varnello::core {

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);

} // namespace varnello::core
