#pragma once

#include <string_view>

namespace varnello::media {

// Removes Unicode white space (ASCII blanks and controls \t \n \v \f \r, and the wider White_Space
// characters written in UTF-8) from both ends. Invalid UTF-8 is never white space.
std::string_view trim_white_space(std::string_view text);

} // namespace varnello::media
