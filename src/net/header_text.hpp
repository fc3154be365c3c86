#pragma once

#include <string_view>

namespace varnello::net {

// Whether two header names (or other ASCII tokens) are equal, ignoring ASCII letter case.
bool iequals(std::string_view a, std::string_view b);

// Without the blanks and line ends around it.
std::string_view trim(std::string_view text);

} // namespace varnello::net
