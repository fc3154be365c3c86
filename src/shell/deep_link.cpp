/*
 * Turns links of the program's own scheme into addresses of site pages and opens them in the main
 * window. One function picks a link out of a command line, another maps links to a page, and
 * open_deep_link hands that page to the host.
 */
#include "shell/deep_link.hpp"

#include "net/url.hpp"
#include "platform/host.hpp"

namespace varnello::shell {

namespace {

constexpr std::size_t TokenMaxLength = 16;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::optional<std::string> target_of(std::string_view link, std::string_view site_origin) {
    auto const url = net::parse_url(link);
    if (!url || url->scheme() != DeepLinkScheme)
        return std::nullopt;

    std::string target{site_origin};
    if (url->host_kind() != net::HostKind::None && url->hostname() == "t") {
        std::string token;
        for (char const c : url->pathname())
            if (is_ascii_alnum(c) && token.size() < TokenMaxLength)
                token.push_back(c);
        if (token.empty())
            return std::nullopt;
        target += "/t/" + token;
    } else if (url->host_kind() != net::HostKind::None && url->hostname() == "auth") {
        target += "/gear-list-app-prototype.html";
    } else {
        return std::nullopt;
    }
    // The query goes before the fragment, since everything after "#" belongs to the fragment.
    if (auto const query = url->query())
        target.append("?").append(*query);
    if (auto const fragment = url->fragment())
        target.append("#").append(*fragment);

    auto parsed = net::parse_url(target);
    if (!parsed)
        return std::nullopt;
    return std::string{parsed->href()};
}

} // namespace

std::optional<std::string> deep_link_target(std::span<std::string const> urls, std::string_view site_origin) {
    // A link that maps to nothing is skipped, so a later one can still be used.
    for (std::string const& url : urls)
        if (auto target = target_of(url, site_origin))
            return target;
    return std::nullopt;
}

std::vector<std::string> deep_links_in(std::span<std::string const> args) {
    // The first entry is the program path, so two entries mean exactly one argument.
    if (args.size() != 2)
        return {};
    auto const url = net::parse_url(args[1]);
    if (!url || url->scheme() != DeepLinkScheme)
        return {};
    return {args[1]};
}

void open_deep_link(platform::Host& host, std::span<std::string const> urls) {
    auto target = deep_link_target(urls);
    if (!target)
        return;
    host.load_in_main_window(std::move(*target));
    host.show_main_window();
}

} // namespace varnello::shell
