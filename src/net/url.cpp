/*
 * Reads the parts of a parsed URL out of its single string, href_, by stored offsets. The
 * accessors cut views without copying, so a view is good only while the Url lives unchanged.
 * authority_end and path_end settle where a part stops when the next one is absent, and search and
 * hash build on query and fragment.
 */
#include "net/url.hpp"

#include "net/url_encoding.hpp"
#include "net/url_host.hpp"

namespace varnello::net {

core::Result<std::string> parse_host(std::string_view input, bool special) {
    std::string out;
    TRY(detail::parse_host(input, !special, out));
    return out;
}

std::optional<std::string> local_file_path(Url const& url) {
    // The parser already turned "localhost" into an empty host.
    if (url.scheme() != "file" || url.host_kind() != HostKind::Empty)
        return std::nullopt;
    std::string path = detail::percent_decode(url.pathname());
    // Checked after decoding, since "%00" only becomes a NUL there, and a C file call would cut
    // the path at it.
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

// Without a host the authority ends right after the scheme's colon, wherever the path starts.
std::size_t Url::authority_end() const noexcept {
    return host_kind_ == HostKind::None ? scheme_end_ + 1 : path_start_;
}

// The query comes before the fragment, so it is the nearer end when both exist.
std::size_t Url::path_end() const noexcept {
    if (query_start_ != npos)
        return query_start_;
    return fragment_start_ != npos ? fragment_start_ : href_.size();
}

std::string_view Url::username() const noexcept {
    if (host_kind_ == HostKind::None)
        return {};
    return std::string_view{href_}.substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view Url::password() const noexcept {
    if (host_kind_ == HostKind::None || username_end_ + 1 >= host_start_ || href_[username_end_] != ':')
        return {};
    return std::string_view{href_}.substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string_view Url::host() const noexcept {
    return std::string_view{href_}.substr(host_start_, authority_end() - host_start_);
}

std::string_view Url::hostname() const noexcept {
    return std::string_view{href_}.substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::port() const noexcept {
    if (!port_)
        return {};
    return std::string_view{href_}.substr(host_end_ + 1, path_start_ - (host_end_ + 1));
}

std::string_view Url::pathname() const noexcept {
    return std::string_view{href_}.substr(path_start_, path_end() - path_start_);
}

// "/a?" gives an empty view, "/a" gives nullopt; search() returns empty for both.
std::optional<std::string_view> Url::query() const noexcept {
    if (query_start_ == npos)
        return std::nullopt;
    std::size_t const end = fragment_start_ != npos ? fragment_start_ : href_.size();
    return std::string_view{href_}.substr(query_start_ + 1, end - (query_start_ + 1));
}

std::optional<std::string_view> Url::fragment() const noexcept {
    if (fragment_start_ == npos)
        return std::nullopt;
    return std::string_view{href_}.substr(fragment_start_ + 1);
}

std::string_view Url::search() const noexcept {
    auto const text = query();
    // The view starts just past the "?" in href_, so stepping back one character takes it in.
    return text && !text->empty() ? std::string_view{text->data() - 1, text->size() + 1} : std::string_view{};
}

std::string_view Url::hash() const noexcept {
    auto const text = fragment();
    return text && !text->empty() ? std::string_view{text->data() - 1, text->size() + 1} : std::string_view{};
}

std::string Url::origin() const {
    std::string_view const name = scheme();
    if (name == "http" || name == "https" || name == "ws" || name == "wss" || name == "ftp") {
        std::string text{name};
        text.append("://").append(host());
        return text;
    }
    if (name == "blob") {
        // The origin of a blob: URL is that of the http(s) URL in its path.
        auto const inner = parse_url(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
            return inner->origin();
    }
    return "null";
}

} // namespace varnello::net
