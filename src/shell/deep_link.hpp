#pragma once

#include "core/build_config.hpp"
#include "core/this_run.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::platform {
class Host;
}

namespace varnello::shell {

// The URL scheme of the program's own links.
inline constexpr std::string_view DeepLinkScheme = "varnello";

// The site page that the first usable link points at, or nothing. "varnello://t/<token>" maps to
// "<origin>/t/<token>" (letters and digits of the path, at most 16), "varnello://auth" to the
// prototype page; the link's query and fragment carry over.
std::optional<std::string> deep_link_target(std::span<std::string const> urls,
                                            std::string_view site_origin = core::site_origin());

// The links a command line carries: its one argument after the program path, when that is a URL of
// our scheme. A link among other arguments is not one.
std::vector<std::string> deep_links_in(std::span<std::string const> args);

// Opened links: loads the target of the first usable one in the main window and brings it forward.
void open_deep_link(platform::Host& host, std::span<std::string const> urls);

} // namespace varnello::shell
