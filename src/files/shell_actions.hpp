#pragma once

#include "core/answer.hpp"
#include "core/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace varnello::platform {
class Host;
}

namespace varnello::files {

// Shows an existing file selected in the file manager.
core::Result<core::Answer> vn_reveal(platform::Host& host, std::string const& path);

// Opens the folder of `rel` below the download root (or `rel` itself when it is a folder) in the
// file manager.
core::Result<core::Answer> vn_show(platform::Host& host, std::filesystem::path const& app_data,
                                   std::string const& rel);

// Opens an https link, or a mail to `support_address`, with the desktop's default handler.
core::Result<core::Answer> vn_open(platform::Host& host, std::string const& url,
                                   std::string_view support_address);

} // namespace varnello::files
