#include "files/file_stat.hpp"

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "files/json_text.hpp"
#include "files/tree_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <exception>
#include <functional>
#include <limits>
#include <vector>

namespace varnello::files {

namespace {

// Milliseconds since 1970, counted as whole 100-ns steps like the desktop's file times; 0 before 1970.
std::uint64_t mtime_ms(struct stat const& info) {
    if (info.st_mtim.tv_sec < 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
}

void append_number(std::string& out, std::uint64_t value) {
    char digits[24];
    auto const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// One StatEntry; keys in the record's fixed order. mtime is a floating-point number holding a whole
// value, written as the JSON writer writes such numbers.
// The answer's text, gathered in pieces and joined once: growing one string to tens of megabytes
// would copy it again at every doubling.
class EntryList {
public:
    std::string& next_entry() {
        if (current_.size() >= PieceBytes) {
            pieces_.push_back(std::move(current_));
            current_ = {};
        }
        if (current_.capacity() < PieceBytes)
            current_.reserve(PieceBytes + PieceBytes / 8);
        current_ += count_++ == 0 ? "{" : ",{";
        return current_;
    }
    std::string join() && {
        std::size_t size = 2 + current_.size();
        for (auto const& piece : pieces_)
            size += piece.size();
        std::string text;
        text.reserve(size);
        text += '[';
        for (auto const& piece : pieces_)
            text += piece;
        text += current_;
        text += ']';
        return text;
    }

private:
    static constexpr std::size_t PieceBytes = 1 << 20;
    std::vector<std::string> pieces_;
    std::string current_;
    std::size_t count_ = 0;
};

void append_entry(EntryList& list, std::string_view path, std::string_view rel, std::string_view name,
                  struct stat const& info) {
    std::string& out = list.next_entry();
    out += "\"path\":";
    append_json_string(out, path);
    out += ",\"rel\":";
    append_json_string(out, rel);
    out += ",\"name\":";
    append_json_string(out, name);
    out += ",\"size\":";
    append_number(out, static_cast<std::uint64_t>(info.st_size));
    out += ",\"mtime\":";
    append_number(out, mtime_ms(info));
    out += ".0}";
}

// The last component of a path text: trailing "/" and "." components don't count, and ".." or a
// bare root has none.
std::string_view last_component(std::string_view path) {
    while (true) {
        while (!path.empty() && path.back() == '/')
            path.remove_suffix(1);
        if (path == ".")
            return {};
        if (path.ends_with("/.")) {
            path.remove_suffix(2);
            continue;
        }
        break;
    }
    auto const slash = path.rfind('/');
    std::string_view const name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name == ".." ? std::string_view{} : name;
}

void stat_tree(EntryList& out, std::string const& root, std::uint64_t depth) {
    std::string_view const root_name = last_component(root);
    if (root_name.starts_with('.'))
        return;
    std::string rel{root_name};
    rel += '/';
    std::size_t const rel_prefix = rel.size();
    walk_tree(root, depth, [&](WalkEntry const& entry) {
        if (entry.name.starts_with('.'))
            return Visit::Continue;
        if (entry.kind == EntryKind::Folder)
            return Visit::Enter;
        if (entry.kind != EntryKind::File)
            return Visit::Continue;
        struct stat info {};
        if (::fstatat(entry.dir_fd, entry.c_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            return Visit::Continue;
        rel.resize(rel_prefix);
        rel += entry.below;
        append_entry(out, entry.path, rel, entry.name, info);
        return Visit::Continue;
    });
}

} // namespace

core::Result<std::string> stat_paths(std::vector<std::string> const& paths,
                                     std::optional<std::uint64_t> depth) {
    EntryList out;
    for (auto const& path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return std::unexpected(core::Error::os(path + ": ", errno));
        if (S_ISREG(info.st_mode)) {
            std::string_view const name = last_component(path);
            if (!name.starts_with('.'))
                append_entry(out, path, name, name, info);
        } else {
            stat_tree(out, path, depth.value_or(std::numeric_limits<std::uint64_t>::max()));
        }
    }
    return std::move(out).join();
}

namespace {

// Built outside the coroutine: GCC 12 mishandles lambdas that capture a coroutine's parameters.
std::function<core::Result<std::string>()> stat_job(std::vector<std::string> paths,
                                                    std::optional<std::uint64_t> depth) {
    return [paths = std::move(paths), depth]() -> core::Result<std::string> {
        try {
            return stat_paths(paths, depth);
        } catch (std::exception const& e) {
            return std::unexpected(core::Error::failed(e.what()));
        }
    };
}

} // namespace

asio::awaitable<core::Result<core::Answer>> vn_stat(core::Runtime& runtime, std::vector<std::string> paths,
                                                    std::optional<std::uint64_t> depth) {
    auto result = co_await runtime.run_blocking(stat_job(std::move(paths), depth));
    if (!result)
        co_return std::unexpected(std::move(result).error());
    co_return core::Answer{core::Answer::Kind::Json, std::move(*result)};
}

bool is_regular_file(std::string const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

core::Result<core::Answer> vn_exists(std::vector<std::string> const& paths) {
    core::Json answer = core::Json::array();
    for (auto const& path : paths)
        answer.push_back(is_regular_file(path));
    return core::Answer::json(answer);
}

} // namespace varnello::files
