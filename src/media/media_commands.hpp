#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"

#include <string>

namespace varnello::media {

class MediaServer;

// The base URL of the media server; the empty string while it isn't up. `server` may be null.
core::Result<core::Answer> vn_media_base(MediaServer const* server);
// Registers a file (once per path text) and answers its URL.
core::Result<core::Answer> vn_media_url(MediaServer* server, std::string const& path);

} // namespace varnello::media
