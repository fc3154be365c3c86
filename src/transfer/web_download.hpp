#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnello::platform {
class Host;
}

namespace varnello::transfer {

// Where a download that the web view starts on its own is saved: below `root`, under the file name
// the web view proposes, else the last segment of the address's path, else "download"; with "/",
// "\" and ":" made "_", cut to fit the folder's name limit less `reserved` bytes (what the web view
// adds to the name of the file it is writing), and numbered when the name is taken. Fails when the
// folder can't be searched for a free name.
core::Result<std::filesystem::path> web_download_destination(std::filesystem::path const& root,
                                                             std::string_view url,
                                                             std::string_view proposed_name,
                                                             std::size_t reserved = 0);

// The window's download hooks, on the main thread. A start picks the destination below the download
// root, tells the page with vn-download "started" and answers the path to save to, or nothing when
// no name can be found there (the download is then refused and ends as failed); an end tells the
// page with vn-download "finished".
std::optional<std::string> web_download_started(std::filesystem::path const& app_data, platform::Host& host,
                                                std::string const& url, std::string const& proposed_name,
                                                std::size_t reserved);
void web_download_finished(platform::Host& host, std::string const& url, bool ok,
                           std::optional<std::string> const& path);

} // namespace varnello::transfer
