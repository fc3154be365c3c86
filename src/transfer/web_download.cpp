/*
 * Turns a proposed name and an address into a free path inside the download root, and tells the
 * page of a download's start and end. The start hook finds the root, asks web_download_destination
 * for the path and emits its event only when that worked. Nothing is remembered between the two
 * hooks; both events carry the url, by which they can be paired.
 */
#include "transfer/web_download.hpp"

#include "core/json.hpp"
#include "net/url.hpp"
#include "platform/host.hpp"
#include "transfer/download_folder.hpp"
#include "transfer/free_name.hpp"

#include <algorithm>

namespace varnello::transfer {

namespace {

std::string name_from_url(std::string_view url) {
    auto const parsed = net::parse_url(url);
    // An address with an opaque path, such as a "data:" one, has no segments to take a name from.
    if (!parsed || parsed->has_opaque_path())
        return {};
    std::string_view const path = parsed->pathname();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken.
    // "/a/b.zip" gives "b.zip", while "/a/" gives an empty name.
    return std::string{path.substr(path.rfind('/') + 1)};
}

core::Json text_or_null(std::filesystem::path const& path) {
    return path.empty() ? core::Json() : core::Json(path.string());
}

} // namespace

core::Result<std::filesystem::path> web_download_destination(std::filesystem::path const& root,
                                                             std::string_view url,
                                                             std::string_view proposed_name,
                                                             std::size_t reserved) {
    // Only the last component counts, so "../../x.txt" becomes "x.txt"; a proposal that ends in a
    // slash becomes empty and the address is tried.
    std::string name = std::filesystem::path{proposed_name}.filename().string();
    if (name.empty())
        name = name_from_url(url);
    // "." and ".." would name the root itself or its parent rather than a file inside it.
    if (name.empty() || name == "." || name == "..")
        name = "download";
    // Runs after the name is settled, so one taken from the address is cleaned too: "a:b.txt"
    // becomes "a_b.txt".
    std::ranges::replace_if(
        name, [](char c) { return c == '/' || c == '\\' || c == ':'; }, '_');
    std::size_t const limit = name_limit(root);
    // Must come before the subtraction below, which is unsigned and would wrap to a huge limit
    // when reserved is the larger.
    if (limit <= reserved)
        return std::unexpected(core::Error::failed("no room for a name in " + root.string()));
    return first_free_path(root / name, limit - reserved);
}

std::optional<std::string> web_download_started(std::filesystem::path const& app_data, platform::Host& host,
                                                std::string const& url, std::string const& proposed_name,
                                                std::size_t reserved) {
    std::filesystem::path const root = download_root(app_data);
    auto const destination = web_download_destination(root, url, proposed_name, reserved);
    if (!destination)
        return std::nullopt;
    // A root written with a trailing slash has an empty filename, so the folder's name then comes
    // from its parent path: "/data/Downloads/" still gives "Downloads".
    core::Json payload{
        {"phase", "started"},
        {"name", text_or_null(destination->filename())},
        {"folder", text_or_null(root.filename().empty() ? root.parent_path().filename() : root.filename())},
        {"url", url}};
    host.emit("vn-download", core::to_text(payload));
    return destination->string();
}

void web_download_finished(platform::Host& host, std::string const& url, bool ok,
                           std::optional<std::string> const& path) {
    // A missing path is sent as null, so the key is there in every finished event.
    core::Json payload{
        {"phase", "finished"}, {"ok", ok}, {"path", path ? core::Json(*path) : core::Json()}, {"url", url}};
    host.emit("vn-download", core::to_text(payload));
}

} // namespace varnello::transfer
