#include "media/media_commands.hpp"

#include "media/media_server.hpp"

#include <filesystem>

namespace varnello::media {

core::Result<core::Answer> vn_media_base(MediaServer const* server) {
    return core::Answer::json(core::Json(server ? server->base() : std::string{}));
}

core::Result<core::Answer> vn_media_url(MediaServer* server, std::string const& path) {
    std::string const base = server ? server->base() : std::string{};
    if (base.empty())
        return std::unexpected(core::Error::failed("the media server isn't up yet"));
    std::error_code error;
    // A path text with a NUL would name a different file to the system than the one registered.
    if (path.find('\0') != std::string::npos || !std::filesystem::is_regular_file(path, error))
        return std::unexpected(core::Error::failed("that file isn't there"));
    return core::Answer::json(core::Json(base + "f/" + server->add_file(path)));
}

} // namespace varnello::media
