#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnello::net {

enum class HostKind : std::uint8_t {
    None,   // no host: "mailto:x", "sc:/path"
    Empty,  // "file:///x", "sc:///x"
    Domain, // ASCII after IDNA
    Ipv4,
    Ipv6,   // serialised with brackets
    Opaque, // percent-encoded host of a non-special URL
};

// A URL parsed by the WHATWG URL Standard. It keeps its serialisation (href) and the offsets of the
// components inside it, so every getter is a view into href.
class Url {
public:
    std::string_view href() const noexcept { return href_; }

    // Getters as the URL Standard's API gives them.
    std::string_view protocol() const noexcept { return std::string_view{href_}.substr(0, scheme_end_ + 1); }
    std::string_view username() const noexcept;
    std::string_view password() const noexcept;
    std::string_view host() const noexcept;     // hostname and port
    std::string_view hostname() const noexcept; // IPv6 with brackets
    std::string_view port() const noexcept;     // empty when it is the scheme's default
    std::string_view pathname() const noexcept;
    std::string_view search() const noexcept; // "?query", or empty when the query is empty or absent
    std::string_view hash() const noexcept;   // "#fragment", or empty when it is empty or absent
    // "scheme://host[:port]" for http, https, ws, wss and ftp (and blob: URLs of those), else "null".
    std::string origin() const;

    std::string_view scheme() const noexcept { return std::string_view{href_}.substr(0, scheme_end_); }
    bool is_special() const noexcept { return special_; }
    HostKind host_kind() const noexcept { return host_kind_; }
    std::optional<std::uint16_t> port_number() const noexcept { return port_; }
    bool has_opaque_path() const noexcept { return opaque_path_; }
    // Without the leading '?' or '#'; nullopt when absent, which differs from empty.
    std::optional<std::string_view> query() const noexcept;
    std::optional<std::string_view> fragment() const noexcept;

    bool operator==(Url const& other) const noexcept { return href_ == other.href_; }

private:
    friend class UrlParser;
    static constexpr std::size_t npos = std::string::npos;

    std::size_t authority_end() const noexcept;
    std::size_t path_end() const noexcept;

    std::string href_;
    std::size_t scheme_end_ = 0;   // the ':' after the scheme
    std::size_t username_end_ = 0; // username starts after "scheme://"
    std::size_t host_start_ = 0;
    std::size_t host_end_ = 0;
    std::size_t path_start_ = 0;     // after the "/." that keeps a path starting "//" from reading as a host
    std::size_t query_start_ = npos; // the '?'
    std::size_t fragment_start_ = npos; // the '#'
    std::optional<std::uint16_t> port_;
    HostKind host_kind_ = HostKind::None;
    bool special_ = false;
    bool opaque_path_ = false;
};

// The basic URL parser: input is UTF-8 (invalid sequences count as U+FFFD), resolved against base
// when it is relative. Failures carry a short message such as "invalid port number".
core::Result<Url> parse_url(std::string_view input, Url const* base = nullptr);

// The path of a file: URL of this machine (no host, or "localhost"), percent-decoded; nullopt for
// other URLs, other hosts, and paths that would decode to a NUL.
std::optional<std::string> local_file_path(Url const& url);

// The host parser of a special URL (a non-special one when special is false): percent-decoding,
// IDNA domain to ASCII, IPv4 and IPv6. Returns the serialised host.
core::Result<std::string> parse_host(std::string_view input, bool special = true);

} // namespace varnello::net
