#include "shell/capability.hpp"

#include "shell/command_spec.hpp"

#include <algorithm>

namespace varnello::shell {

namespace {

// Labels of a serialised host that a wildcard may stand for: no empty label, nothing that could
// smuggle in a port, path or user part.
bool is_subdomain_part(std::string_view labels) {
    if (labels.empty() || labels.front() == '.' || labels.back() == '.' ||
        labels.find("..") != std::string_view::npos)
        return false;
    return std::ranges::all_of(labels, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

} // namespace

bool origin_matches(std::string_view pattern, std::string_view origin) {
    if (!pattern.ends_with("/*"))
        return false;
    pattern.remove_suffix(2);

    auto const wildcard = pattern.find("://*.");
    if (wildcard == std::string_view::npos)
        return origin == pattern;

    // "<scheme>://" must match exactly, then any labels, then "." and the fixed host.
    std::string_view const head = pattern.substr(0, wildcard + 3);
    std::string_view const tail = pattern.substr(wildcard + 4); // ".<host>"
    if (!origin.starts_with(head) || !origin.ends_with(tail) || origin.size() <= head.size() + tail.size())
        return false;
    return is_subdomain_part(origin.substr(head.size(), origin.size() - head.size() - tail.size()));
}

bool Capability::covers(Caller const& caller) const {
    return caller.window == window && std::ranges::any_of(patterns, [&](std::string const& p) {
               return origin_matches(p, caller.origin);
           });
}

Capability site_capability(std::string_view site_origin, std::string_view preview_host) {
    Capability capability{
        .window = "main",
        .patterns = {std::string{site_origin} + "/*", "https://*." + std::string{preview_host} + "/*"},
        .granted = {},
    };
    for (CommandSpec const& spec : command_specs())
        capability.granted.insert(allow_identifier(spec.name));
    return capability;
}

} // namespace varnello::shell
