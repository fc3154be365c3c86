#include "transfer/download_folder.hpp"

#include "core/open_file.hpp"
#include "core/settings_file.hpp"
#include "platform/known_folders.hpp"
#include "transfer/free_name.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace varnello::transfer {

namespace {

// One code point read from UTF-8; an invalid byte reads as a one-byte non-space.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

CodePoint decode_at(std::string_view text, std::size_t at) {
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(at);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || at + length > text.size())
        return {0xFFFD, 1};
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return {0xFFFD, 1};
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    return {value, length};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto const cp = decode_at(text, start);
        if (!is_white_space(cp.value))
            break;
        start += cp.length;
    }
    // Walk forward to find where the trailing run of white space begins.
    std::size_t end = start;
    for (std::size_t at = start; at < text.size();) {
        auto const cp = decode_at(text, at);
        at += cp.length;
        if (!is_white_space(cp.value))
            end = at;
    }
    return text.substr(start, end - start);
}

bool is_unsafe_in_name(char c) {
    switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
        return true;
    default:
        return static_cast<unsigned char>(c) < 0x20;
    }
}

// Whether a chosen folder is one a download may land in: below the home or a mounted volume, and in
// no hidden folder of them. The page may choose the folder, and a file in ~/.config/autostart (or
// ~/.local/bin, ~/.ssh, …) would make it a program of the session's. Judged on the real path, each
// folder on the way up compared with the roots by identity, so links, ".." and other names of the
// same folder lead to the same answer.
bool may_hold_downloads(std::filesystem::path const& folder) {
    std::error_code error;
    std::filesystem::path at = std::filesystem::canonical(folder, error);
    if (error || !std::filesystem::is_directory(at, error))
        return false;
    std::vector<core::FileId> roots;
    for (auto const& root : platform::search_roots())
        if (auto const id = core::file_id(root.string()))
            roots.push_back(*id);
    bool hidden = false;
    for (;;) {
        if (auto const id = core::file_id(at.string()); id && std::ranges::find(roots, *id) != roots.end())
            return !hidden;
        if (at == at.root_path())
            return false;
        if (at.filename().string().starts_with('.'))
            hidden = true;
        at = at.parent_path();
    }
}

} // namespace

std::filesystem::path download_root(std::filesystem::path const& app_data) {
    core::Json const settings = core::read_settings(app_data);
    if (auto const chosen = settings.find("downloadDir"); chosen != settings.end() && chosen->is_string()) {
        std::filesystem::path const folder{chosen->get<std::string>()};
        if (!folder.empty() && may_hold_downloads(folder))
            return folder;
    }
    if (auto downloads = platform::downloads_dir())
        return *downloads;
    return platform::temp_dir();
}

core::Result<std::filesystem::path> clean_download_name(std::string_view rel) {
    std::string name{rel};
    std::ranges::replace(name, '\\', '/');

    std::filesystem::path cleaned;
    std::string_view rest = name;
    while (true) {
        auto const slash = rest.find('/');
        std::string segment = without_bidi_controls(rest.substr(0, slash));
        for (char& c : segment)
            if (is_unsafe_in_name(c))
                c = '_';
        std::string_view kept = trim_white_space(segment);
        while (kept.starts_with('.'))
            kept.remove_prefix(1);
        while (kept.ends_with('.'))
            kept.remove_suffix(1);
        if (!kept.empty() && kept != "..")
            cleaned /= kept;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    if (cleaned.empty())
        return std::unexpected(core::Error::failed("the file needs a name"));
    return cleaned;
}

core::Result<core::Answer> vn_download_root(std::filesystem::path const& app_data) {
    return core::Answer::json(core::Json(download_root(app_data).string()));
}

} // namespace varnello::transfer
