#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::shell {

// Who is calling: the window's label and the calling frame's serialised origin
// ("https://varnello.app", no trailing slash).
struct Caller {
    std::string window;
    std::string origin;
};

// The permissions granted to one window for pages from some origins.
struct Capability {
    std::string window;
    std::vector<std::string> patterns; // "https://varnello.app/*", "https://*.preview.varnello.app/*"
    std::set<std::string, std::less<>> granted;

    // Whether the caller is this capability's window on a page that one of the patterns matches.
    bool covers(Caller const& caller) const;
    bool grants(std::string_view permission) const { return granted.contains(permission); }
};

// The program's one capability: window "main" on the site and on preview deployments, with the
// allow identifier of every command.
Capability site_capability(std::string_view site_origin, std::string_view preview_host);

// Whether a page of `origin` matches a pattern of the form "<origin>/*" or "<scheme>://*.<host>/*".
bool origin_matches(std::string_view pattern, std::string_view origin);

} // namespace varnello::shell
