/*
 * Parses a URL, alone or relative to a base, and builds its normalised text in one pass. The
 * cleaned input runs through a chain of methods, one for each component, and each appends its part
 * to href, records the offsets and passes control to the next. Relative input first copies the
 * leading components of the base and then replaces what it overrides. Because offsets are taken
 * from the current length of href, components must be written strictly in order. The scheme has to
 * be set first, since it decides how backslashes, ports, empty hosts and drive letters are
 * treated.
 */
#include "net/url.hpp"

#include "net/url_encoding.hpp"
#include "net/url_host.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace varnello::net {
namespace {

using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

enum class Scheme : std::uint8_t { Other, Http, Https, Ws, Wss, Ftp, File };

// The comparison is exact, so the scheme must be lowercase already. set_scheme passes the text
// from href, where with_scheme has lowercased it.
Scheme classify(std::string_view scheme) noexcept {
    if (scheme == "http")
        return Scheme::Http;
    if (scheme == "https")
        return Scheme::Https;
    if (scheme == "ws")
        return Scheme::Ws;
    if (scheme == "wss")
        return Scheme::Wss;
    if (scheme == "ftp")
        return Scheme::Ftp;
    if (scheme == "file")
        return Scheme::File;
    return Scheme::Other;
}

// Schemes without a default give nullopt, which equals no number in port(), so their ports are
// kept in the href.
std::optional<std::uint16_t> default_port(Scheme scheme) noexcept {
    switch (scheme) {
    case Scheme::Http:
    case Scheme::Ws:
        return 80;
    case Scheme::Https:
    case Scheme::Wss:
        return 443;
    case Scheme::Ftp:
        return 21;
    default:
        return std::nullopt;
    }
}

core::Unexpected fail(char const* text) {
    return core::Unexpected(core::Error::argument(text));
}

// Accepts "C:" as well as "C|". path() writes both with a ':', the only form is_drive_letter_path
// knows.
bool is_windows_drive_letter(std::string_view s) noexcept {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The letter must fill its whole segment: "C|/x" and "C:" match, "C:x" doesn't.
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// A path whose only segment is a drive letter such as "/C:", which ".." never removes.
bool is_drive_letter_path(std::string_view path) noexcept {
    return path.size() == 3 && path[0] == '/' && is_ascii_alpha(path[1]) && path[2] == ':';
}

bool is_encoded_dot(std::string_view s) noexcept {
    return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e';
}

bool is_single_dot(std::string_view segment) noexcept {
    return segment == "." || is_encoded_dot(segment);
}

// The length picks the possible spellings: ".." has 2 characters, ".%2e" and "%2e." have 4, and
// "%2e%2e" has 6. The 'e' may be in either case.
bool is_double_dot(std::string_view segment) noexcept {
    switch (segment.size()) {
    case 2:
        return segment == "..";
    case 4:
        return (segment[0] == '.' && is_encoded_dot(segment.substr(1))) ||
               (segment[3] == '.' && is_encoded_dot(segment.substr(0, 3)));
    case 6:
        return is_encoded_dot(segment.substr(0, 3)) && is_encoded_dot(segment.substr(3));
    default:
        return false;
    }
}

// Byte classes for the scanning loops.
enum : std::uint8_t {
    ends_component = 1,         // '/', '?', '#': end of an authority or a path segment
    ends_special_component = 2, // the same and '\\', for special URLs
    scheme_char = 4,
    tab_or_newline = 8,
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> classes{};
    for (char c : std::string_view{"/?#"})
        classes[static_cast<unsigned char>(c)] |= ends_component | ends_special_component;
    classes['\\'] |= ends_special_component;
    for (int c = 0; c < 256; ++c)
        if (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) || c == '+' ||
            c == '-' || c == '.')
            classes[c] |= scheme_char;
    for (char c : std::string_view{"\t\n\r"})
        classes[static_cast<unsigned char>(c)] |= tab_or_newline;
    return classes;
}

constexpr auto classes = make_classes();

constexpr bool has_class(char c, std::uint8_t mask) noexcept {
    return classes[static_cast<unsigned char>(c)] & mask;
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string_view clean_input(std::string_view input, std::string& scratch) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    auto const is_tab_or_newline = [](char c) { return has_class(c, tab_or_newline); };
    // Without tabs or newlines the caller's text is used in place. Otherwise the returned view
    // points into scratch, which must live as long as the view.
    if (std::none_of(input.begin(), input.end(), is_tab_or_newline))
        return input;
    scratch.reserve(input.size());
    std::copy_if(input.begin(), input.end(), std::back_inserter(scratch),
                 [&](char c) { return !is_tab_or_newline(c); });
    return scratch;
}

} // namespace

// The states of the basic URL parser. Each state reads a whole component where the URL Standard
// reads one code point at a time, and writes it straight into the href of the result.
class UrlParser {
public:
    // input_ is set in the body because it is declared before scratch_, which must be constructed
    // before clean_input can fill it. As input_ may point into scratch_, the parser must not be
    // copied or moved.
    UrlParser(std::string_view input, Url const* base) : base_{base} {
        input_ = clean_input(input, scratch_);
    }

    // Good for one call, since the result is moved out of url_.
    core::Result<Url> run() {
        url_.href_.reserve(input_.size() + (base_ != nullptr ? base_->href_.size() : 0) + 8);
        if (!input_.empty() && is_ascii_alpha(input_[0])) {
            std::size_t end = 1;
            while (end < input_.size() &&
                   (detail::is_ascii_digit(input_[end]) || is_ascii_alpha(input_[end]) ||
                    input_[end] == '+' || input_[end] == '-' || input_[end] == '.'))
                ++end;
            // Without a ':' right after the scheme characters there is no scheme, and the text is
            // read again from the start as a relative reference: "foo/bar:x" is a path.
            if (end < input_.size() && input_[end] == ':') {
                TRY(with_scheme(end));
                return std::move(url_);
            }
        }
        TRY(no_scheme(0));
        return std::move(url_);
    }

private:
    using Status = core::Result<void>;
    enum class Copy { Scheme, Authority, Path, Query };

    bool eof(std::size_t p) const noexcept { return p >= input_.size(); }
    bool is(std::size_t p, char c) const noexcept { return p < input_.size() && input_[p] == c; }
    // A backslash counts as a slash only once special_ is set, so callers rely on set_scheme
    // having run.
    bool is_slash(std::size_t p) const noexcept { return is(p, '/') || (url_.special_ && is(p, '\\')); }
    bool base_is_file() const noexcept { return base_ != nullptr && base_->scheme() == "file"; }
    std::string& out() noexcept { return url_.href_; }

    // The end of an authority or path segment starting at p.
    std::size_t component_end(std::size_t p) const noexcept {
        std::uint8_t const mask = url_.special_ ? ends_special_component : ends_component;
        while (p < input_.size() && !has_class(input_[p], mask))
            ++p;
        return p;
    }

    // The scheme and its ':' must be in href already. The other offsets start just behind the ':',
    // which leaves username and host empty for URLs without an authority: "a:b" has scheme_end_ 1
    // and the rest at 2.
    void set_scheme(std::size_t end) {
        url_.scheme_end_ = end;
        scheme_ = classify(url_.scheme());
        url_.special_ = scheme_ != Scheme::Other;
        url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.path_start_ = end + 1;
    }

    Status with_scheme(std::size_t end) {
        std::transform(input_.begin(), input_.begin() + end, std::back_inserter(out()),
                       detail::to_ascii_lower);
        out().push_back(':');
        set_scheme(end);
        std::size_t const p = end + 1;
        // File URLs come before the other special ones because they have their own rules for
        // hosts, drive letters and bases.
        if (scheme_ == Scheme::File)
            return file_state(p);
        if (url_.special_) {
            bool const same_as_base = base_ != nullptr && base_->scheme() == url_.scheme();
            if (same_as_base && !(is(p, '/') && is(p + 1, '/')))
                return relative(p);
            // The slashes are optional for special URLs, so "http:host" and "http:/host" also lead
            // to an authority.
            return special_authority(is(p, '/') && is(p + 1, '/') ? p + 2 : p);
        }
        // One slash starts a path without a host, two start an authority, and anything else is an
        // opaque path.
        if (is(p, '/'))
            return is(p + 1, '/') ? authority(p + 2) : path(p + 1);
        return opaque_path(p);
    }

    Status no_scheme(std::size_t p) {
        if (base_ == nullptr)
            return fail("relative URL without a base");
        // An opaque path has no segments to resolve against, so only a fragment can be put on such
        // a base.
        if (base_->opaque_path_) {
            if (!is(p, '#'))
                return fail("relative URL against a base with an opaque path");
            copy_base(Copy::Query);
            return fragment(p + 1);
        }
        if (base_is_file())
            return file_state(p);
        return relative(p);
    }

    // Takes the components of the base up to the given one; the URL's own parts follow.
    void copy_base(Copy upto) {
        Url const& base = *base_;
        // assign discards whatever was written before, so this may be called after with_scheme or
        // file_state has begun the href.
        out().assign(base.href_, 0, upto == Copy::Scheme ? base.scheme_end_ + 1 : base.authority_end());
        set_scheme(base.scheme_end_);
        if (upto == Copy::Scheme)
            return;
        url_.username_end_ = base.username_end_;
        url_.host_start_ = base.host_start_;
        url_.host_end_ = base.host_end_;
        url_.host_kind_ = base.host_kind_;
        url_.port_ = base.port_;
        // The offset is measured in the new href, and finish_path decides afresh whether this path
        // needs a "/." in front.
        url_.path_start_ = out().size();
        if (upto == Copy::Authority)
            return;
        out().append(base.pathname());
        url_.opaque_path_ = base.opaque_path_;
        // The query is copied with its '?'. The copy stops before the base's fragment, which is
        // not inherited.
        if (upto == Copy::Query && base.query_start_ != Url::npos) {
            std::size_t const end =
                base.fragment_start_ != Url::npos ? base.fragment_start_ : base.href_.size();
            url_.query_start_ = out().size();
            out().append(base.href_, base.query_start_, end - base.query_start_);
        }
    }

    // Cutting the href works because the query is the last thing copy_base writes.
    void drop_query() {
        if (url_.query_start_ != Url::npos) {
            out().resize(url_.query_start_);
            url_.query_start_ = Url::npos;
        }
    }

    Status relative(std::size_t p) {
        // The flag comes from the base because url_ has no scheme yet when no_scheme leads here.
        if (is(p, '/') || (base_->special_ && is(p, '\\'))) {
            // A second slash means the reference brings its own authority, so only the scheme of
            // the base is kept.
            if (base_->special_ && (is(p + 1, '/') || is(p + 1, '\\'))) {
                copy_base(Copy::Scheme);
                return special_authority(p + 2);
            }
            if (is(p + 1, '/')) {
                copy_base(Copy::Scheme);
                return authority(p + 2);
            }
            copy_base(Copy::Authority);
            return path(p + 1);
        }
        copy_base(Copy::Query);
        if (eof(p))
            return finish();
        if (is(p, '?')) {
            drop_query();
            return query(p + 1);
        }
        if (is(p, '#'))
            return fragment(p + 1);
        drop_query();
        shorten_path();
        return path(p);
    }

    // Special URLs skip any run of slashes and backslashes before the authority.
    Status special_authority(std::size_t p) {
        while (is(p, '/') || is(p, '\\'))
            ++p;
        return authority(p);
    }

    Status authority(std::size_t p) {
        out().append("//");
        std::size_t const start = out().size();
        std::size_t const end = component_end(p);
        std::size_t host_begin = p;
        url_.username_end_ = start;
        // The last '@' before the path ends the credentials, and earlier ones are encoded:
        // "a@b@host" has the username "a%40b".
        if (std::size_t const at = input_.substr(p, end - p).rfind('@'); at != std::string_view::npos) {
            if (p + at + 1 == end)
                return fail("empty host");
            std::string_view const credentials = input_.substr(p, at);
            // Only the first ':' separates username and password. Later ones belong to the
            // password and are percent-encoded.
            std::size_t const colon = credentials.find(':');
            detail::percent_encode(credentials.substr(0, colon), EncodeSet::Userinfo, out());
            url_.username_end_ = out().size();
            // An empty password leaves no ':' behind, so "u:@h" becomes "u@h". If both parts are
            // empty, the '@' is left out as well.
            if (colon != std::string_view::npos && colon + 1 < credentials.size()) {
                out().push_back(':');
                detail::percent_encode(credentials.substr(colon + 1), EncodeSet::Userinfo, out());
            }
            if (out().size() != start)
                out().push_back('@');
            host_begin = p + at + 1;
        }
        return host_and_port(host_begin, end);
    }

    Status host_and_port(std::size_t begin, std::size_t end) {
        std::string_view const host_port = input_.substr(begin, end - begin);
        // find returns npos when there is no ':', and the minimum turns that into end, which
        // stands for "no port" from here on.
        std::size_t colon = begin + std::min(host_port.find(':'), host_port.size());
        if (host_port.find('[') != std::string_view::npos) {
            // A ':' inside brackets belongs to an IPv6 address.
            colon = end;
            bool inside_brackets = false;
            for (std::size_t i = begin; i < end && colon == end; ++i) {
                if (input_[i] == '[')
                    inside_brackets = true;
                else if (input_[i] == ']')
                    inside_brackets = false;
                else if (input_[i] == ':' && !inside_brackets)
                    colon = i;
            }
        }
        if (colon == begin && (colon != end || url_.special_))
            return fail("empty host");
        // Taken after the credentials and their '@' are written, so the host offsets cover nothing
        // but the host.
        url_.host_start_ = out().size();
        url_.host_kind_ = TRY(detail::parse_host(input_.substr(begin, colon - begin), !url_.special_, out()));
        url_.host_end_ = out().size();
        if (colon != end)
            TRY(port(colon + 1, end));
        url_.path_start_ = out().size();
        return path_start(end);
    }

    Status port(std::size_t begin, std::size_t end) {
        // A ':' with nothing behind it is accepted and dropped.
        if (begin == end)
            return {};
        std::uint32_t value = 0;
        for (std::size_t i = begin; i < end; ++i) {
            if (!is_ascii_digit(input_[i]))
                return fail("invalid port number");
            // The cap stays above 65535, so a long number is still seen as too large, and 32 bits
            // can't overflow. Leading zeros do no harm: "0080" is 80.
            value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(input_[i] - '0'), 100000);
        }
        if (value > 65535)
            return fail("invalid port number");
        if (default_port(scheme_) == value)
            return {};
        url_.port_ = static_cast<std::uint16_t>(value);
        char digits[5];
        out().push_back(':');
        out().append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
        return {};
    }

    Status path_start(std::size_t p) {
        if (url_.special_)
            return path(is_slash(p) ? p + 1 : p);
        if (eof(p))
            return finish();
        if (is(p, '?'))
            return query(p + 1);
        if (is(p, '#'))
            return fragment(p + 1);
        return path(p + 1); // the authority ended at '/'
    }

    // Removes the last segment with its slash: "/a/b" becomes "/a", and "/a" becomes empty. A path
    // that isn't empty or opaque begins with '/', so rfind finds one.
    void shorten_path() {
        std::string_view const path = std::string_view{out()}.substr(url_.path_start_);
        if (path.empty() || (scheme_ == Scheme::File && is_drive_letter_path(path)))
            return;
        out().resize(url_.path_start_ + path.rfind('/'));
    }

    // Reads segments, each after a '/' that is implied for the first one.
    Status path(std::size_t p) {
        for (;;) {
            std::size_t const end = component_end(p);
            std::string_view const segment = input_.substr(p, end - p);
            bool const more = is_slash(end);
            // Dot segments are resolved against the path written so far, which may come from the
            // base. "a/../b" gives "/a", then an empty path, then "/b".
            if (is_double_dot(segment)) {
                shorten_path();
                // A ".." at the end still names a directory, so "a/b/.." gives "/a/". When more
                // segments follow, the next one writes the slash.
                if (!more)
                    out().push_back('/');
            } else if (is_single_dot(segment)) {
                if (!more)
                    out().push_back('/');
            } else {
                // Must be tested before the '/' is added, since a drive letter is recognised only
                // as the first segment.
                bool const path_empty = out().size() == url_.path_start_;
                out().push_back('/');
                if (scheme_ == Scheme::File && path_empty && is_windows_drive_letter(segment)) {
                    out().push_back(segment[0]);
                    out().push_back(':');
                } else {
                    detail::percent_encode(segment, EncodeSet::Path, out());
                }
            }
            if (!more) {
                if (eof(end))
                    return finish();
                // component_end stopped before the end of the input and not at a slash, so this is
                // either '?' or '#'.
                return input_[end] == '?' ? query(end + 1) : fragment(end + 1);
            }
            p = end + 1;
        }
    }

    Status opaque_path(std::size_t p) {
        url_.opaque_path_ = true;
        // Slashes are ordinary characters in an opaque path, which is neither split nor searched
        // for dot segments.
        std::size_t const end = std::min(input_.find_first_of("?#", p), input_.size());
        std::string_view segment = input_.substr(p, end - p);
        // A space before the query or fragment is encoded, so that the path can't end in a space.
        bool const encode_space = end != input_.size() && !segment.empty() && segment.back() == ' ';
        // Just the last space is encoded, so "sc:x  #f" becomes "sc:x %20#f".
        if (encode_space)
            segment.remove_suffix(1);
        detail::percent_encode(segment, EncodeSet::C0Control, out());
        if (encode_space)
            out().append("%20");
        if (eof(end))
            return finish();
        return input_[end] == '?' ? query(end + 1) : fragment(end + 1);
    }

    Status file_state(std::size_t p) {
        // Empty when no_scheme leads here; with_scheme has already written "file:" and set the
        // scheme.
        if (out().empty()) {
            out().append("file:");
            set_scheme(4);
        }
        out().append("//");
        // Starts with an empty host and an empty path. file_slash and file_host move these offsets
        // on if a host follows.
        url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.path_start_ = out().size();
        url_.host_kind_ = HostKind::Empty;
        if (is(p, '/') || is(p, '\\'))
            return file_slash(p + 1);
        if (!base_is_file())
            return path(p);
        copy_base(Copy::Query);
        if (eof(p))
            return finish();
        if (is(p, '?')) {
            drop_query();
            return query(p + 1);
        }
        if (is(p, '#'))
            return fragment(p + 1);
        drop_query();
        if (starts_with_windows_drive_letter(input_.substr(p)))
            out().resize(url_.path_start_);
        else
            shorten_path();
        return path(p);
    }

    Status file_slash(std::size_t p) {
        if (is(p, '/') || is(p, '\\'))
            return file_host(p + 1);
        if (base_is_file()) {
            out().append(base_->hostname());
            url_.host_kind_ = base_->host_kind_;
            url_.host_end_ = url_.path_start_ = out().size();
            std::string_view const base_path = base_->pathname();
            if (!starts_with_windows_drive_letter(input_.substr(p)) && base_path.size() >= 3 &&
                is_drive_letter_path(base_path.substr(0, 3)) &&
                (base_path.size() == 3 || base_path[3] == '/'))
                out().append(base_path.substr(0, 3));
        }
        return path(p);
    }

    Status file_host(std::size_t p) {
        std::size_t const end = std::min(input_.find_first_of("/\\?#", p), input_.size());
        std::string_view const buffer = input_.substr(p, end - p);
        if (is_windows_drive_letter(buffer))
            return path(p); // "file://C:/" keeps an empty host and the drive letter starts the path
        // File URLs have no credentials or port, so the text goes to the host parser whole, and
        // "h:80" fails there because of its ':'.
        if (!buffer.empty()) {
            HostKind kind = TRY(detail::parse_host(buffer, false, out()));
            // Compared after parsing, so "LOCALHOST" and "%6cocalhost" are also turned into an
            // empty host.
            if (std::string_view{out()}.substr(url_.host_start_) == "localhost") {
                out().resize(url_.host_start_);
                kind = HostKind::Empty;
            }
            url_.host_kind_ = kind;
            url_.host_end_ = url_.path_start_ = out().size();
        }
        return path_start(end);
    }

    Status query(std::size_t p) {
        // finish_path may insert two characters ahead of this point, so it has to run before the
        // offset is taken.
        finish_path();
        url_.query_start_ = out().size();
        // Written even if no query text follows, which keeps an empty query distinct from an
        // absent one.
        out().push_back('?');
        std::size_t const end = std::min(input_.find('#', p), input_.size());
        detail::percent_encode(input_.substr(p, end - p),
                               url_.special_ ? EncodeSet::SpecialQuery : EncodeSet::Query, out());
        if (eof(end))
            return finish();
        return fragment(end + 1);
    }

    Status fragment(std::size_t p) {
        finish_path();
        url_.fragment_start_ = out().size();
        out().push_back('#');
        // The fragment takes all the remaining input. A further '#' is part of it and stays
        // unencoded.
        detail::percent_encode(input_.substr(p), EncodeSet::Fragment, out());
        return {};
    }

    Status finish() {
        finish_path();
        return {};
    }

    // Without a host, a path that starts with an empty segment is written after "/.", or the
    // serialisation would read the next segment as a host.
    void finish_path() {
        // query and the fragment or finish after it both come here. Without the flag, a path that
        // still starts with "//" behind its "/." would get a second one.
        if (path_finished_)
            return;
        path_finished_ = true;
        // For "sc:/.//x" the path is "//x" once the dot segment is gone. Written directly after
        // "sc:" it would make x a host, so "/." goes back in. An empty host has its own "//" in
        // the href and needs no such guard.
        if (url_.host_kind_ == HostKind::None && !url_.opaque_path_ &&
            std::string_view{out()}.substr(url_.path_start_).starts_with("//")) {
            out().insert(url_.path_start_, "/.");
            url_.path_start_ += 2;
        }
    }

    std::string_view input_;
    std::string scratch_;
    // Not owned, and read until run returns, so the base must outlive the parser.
    Url const* base_;
    Url url_;
    Scheme scheme_ = Scheme::Other;
    bool path_finished_ = false;
};

core::Result<Url> parse_url(std::string_view input, Url const* base) {
    return UrlParser{input, base}.run();
}

} // namespace varnello::net
