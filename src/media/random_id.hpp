#pragma once

#include <string>

namespace varnello::media {

// 32 lowercase hexadecimal digits from the system's random source, for the media token and file ids.
// Throws std::system_error when the random source fails (it does not on a working kernel).
std::string random_hex_id();

} // namespace varnello::media
