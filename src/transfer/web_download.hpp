#pragma once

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
// "\" and ":" made "_" and a number added when the name is taken.
std::filesystem::path web_download_destination(std::filesystem::path const& root, std::string_view url,
                                               std::string_view proposed_name);

// The window's download hooks, on the main thread. A start picks the destination below the download
// root, tells the page with vn-download "started" and answers the path to save to; an end tells the
// page with vn-download "finished".
std::string web_download_started(std::filesystem::path const& app_data, platform::Host& host,
                                 std::string const& url, std::string const& proposed_name);
void web_download_finished(platform::Host& host, std::string const& url, bool ok,
                           std::optional<std::string> const& path);

} // namespace varnello::transfer
