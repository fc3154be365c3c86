/*
 * Compares a navigation's target with the site's origin and sorts it into one of three outcomes,
 * without acting on it.
 */
#include "shell/navigation_guard.hpp"

#include "net/url.hpp"

#include <cstdlib>
#include <iostream>

namespace varnello::shell {

namespace {

std::optional<std::uint16_t> effective_port(net::Url const& url) {
    if (auto const port = url.port_number())
        return port;
    auto const scheme = url.scheme();
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

} // namespace

Navigation navigation_guard(std::string_view target, std::string_view site_origin) {
    auto const site = net::parse_url(site_origin);
    if (!site) {
        // A constant of the build: only a wrong build gets here.
        std::cerr << "origin\n";
        std::abort();
    }
    auto const url = net::parse_url(target);
    if (!url)
        return Navigation::Refuse;
    // This test must come before the scheme test below, which would send the site's own http or
    // https pages outside.
    if (url->scheme() == site->scheme() && url->hostname() == site->hostname() &&
        effective_port(*url) == effective_port(*site))
        return Navigation::Load;
    auto const scheme = url->scheme();
    if (scheme == "http" || scheme == "https" || scheme == "mailto")
        return Navigation::OpenOutside;
    return Navigation::Refuse;
}

} // namespace varnello::shell
