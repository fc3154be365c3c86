#include "files/shell_actions.hpp"

#include "files/file_stat.hpp"
#include "net/url.hpp"
#include "platform/host.hpp"
#include "transfer/download_folder.hpp"

#include <sys/stat.h>

namespace varnello::files {

core::Result<core::Answer> vn_reveal(platform::Host& host, std::string const& path) {
    if (!is_regular_file(path))
        return std::unexpected(core::Error::failed("that clip isn't where it was"));
    TRY(host.reveal(path));
    return core::Answer::null();
}

namespace {

bool is_folder(std::filesystem::path const& path, int (*stat_call)(char const*, struct stat*)) {
    struct stat info {};
    return stat_call(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A file URI for a local path: every byte but the unreserved ones and "/" is percent-encoded, so
// no name can change what the URI says.
std::string file_uri(std::string_view path) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (char const c : path) {
        auto const byte = static_cast<unsigned char>(c);
        bool const plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += c;
        } else {
            uri += '%';
            uri += Hex[byte >> 4];
            uri += Hex[byte & 0xf];
        }
    }
    return uri;
}

} // namespace

core::Result<core::Answer> vn_show(platform::Host& host, std::filesystem::path const& app_data,
                                   std::string const& rel) {
    std::filesystem::path const root = transfer::download_root(app_data);
    std::filesystem::path const target = root / TRY(transfer::clean_download_name(rel));
    // A link is never taken for the folder itself; its parent opens instead.
    std::filesystem::path folder = target;
    if (!is_folder(target, ::lstat)) {
        folder = target.parent_path();
        if (folder.empty())
            return std::unexpected(core::Error::failed("no folder"));
    }
    if (!is_folder(folder, ::stat))
        return std::unexpected(core::Error::failed("that folder isn't there"));
    TRY(host.open_uri(file_uri(folder.native())));
    return core::Answer::null();
}

core::Result<core::Answer> vn_open(platform::Host& host, std::string const& url,
                                   std::string_view support_address) {
    auto const parsed = TRY(net::parse_url(url));
    if (parsed.scheme() == "mailto") {
        // The address is the path before any query; the query (a subject, say) goes along.
        if (parsed.pathname() != support_address)
            return std::unexpected(
                core::Error::failed("only a message to " + std::string{support_address} + " opens"));
    } else if (parsed.scheme() != "https") {
        return std::unexpected(core::Error::failed("only https links open outside"));
    }
    TRY(host.open_uri(std::string{parsed.href()}));
    return core::Answer::null();
}

} // namespace varnello::files
