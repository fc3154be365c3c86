#include "files/file_stat.hpp"

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/unique_fd.hpp"
#include "files/dir_listing.hpp"
#include "files/json_text.hpp"
#include "files/tree_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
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

// The answer's text, gathered in pieces and joined once: growing one string to tens of megabytes
// would copy it again at every doubling. Every entry starts with a comma, so that lists built apart
// can be joined; the first comma is left out when joining.
class EntryList {
public:
    std::string& next_entry() {
        if (current_.size() >= PieceBytes)
            pieces_.push_back(std::exchange(current_, {}));
        if (current_.capacity() < PieceBytes)
            current_.reserve(PieceBytes + PieceBytes / 8);
        current_ += ",{";
        return current_;
    }
    void append(EntryList&& other) {
        if (!current_.empty())
            pieces_.push_back(std::exchange(current_, {}));
        for (auto& piece : other.pieces_)
            pieces_.push_back(std::move(piece));
        current_ = std::move(other.current_);
    }
    std::string join() && {
        pieces_.push_back(std::move(current_));
        std::size_t size = 2;
        for (auto const& piece : pieces_)
            size += piece.size();
        std::string text;
        text.reserve(size);
        text += '[';
        for (auto const& piece : pieces_)
            text.append(text.size() == 1 && !piece.empty() ? std::string_view{piece}.substr(1) : piece);
        text += ']';
        return text;
    }

private:
    static constexpr std::size_t PieceBytes = 1 << 20;
    std::vector<std::string> pieces_;
    std::string current_;
};

// One StatEntry; keys in the record's fixed order. mtime is a floating-point number holding a whole
// value, written as the JSON writer writes such numbers.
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

// Appends the regular files met by walking the open `folder`, their rel being `rel` + the path below it.
void stat_walk(EntryList& out, core::UniqueFd folder_fd, std::string const& folder, std::string rel,
               std::uint64_t depth, std::size_t max_open, core::CancelToken const& stop) {
    std::size_t const prefix_size = rel.size();
    walk_tree(
        std::move(folder_fd), folder, depth,
        [&](WalkEntry const& entry) {
            if (stop.is_cancelled())
                return Visit::Stop;
            if (entry.name.starts_with('.'))
                return Visit::Continue;
            if (entry.kind == EntryKind::Folder)
                return Visit::Enter;
            if (entry.kind != EntryKind::File)
                return Visit::Continue;
            struct stat info {};
            if (::fstatat(entry.dir_fd, entry.c_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(info.st_mode))
                return Visit::Continue;
            rel.resize(prefix_size);
            rel += entry.below;
            append_entry(out, entry.path, rel, entry.name, info);
            return Visit::Continue;
        },
        max_open);
}

// The root's own entries are taken in order here; its sub-folders are walked by two threads at once
// (each with at most four folder handles, so that with the root's at most nine are open) and their
// lists joined in listing order, which keeps the pre-order of a single walk.
void stat_tree(EntryList& out, std::string const& root, std::uint64_t depth, core::CancelToken const& stop) {
    std::string_view const root_name = last_component(root);
    if (root_name.starts_with('.') || depth == 0)
        return;
    core::UniqueFd const fd{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
    Listing listing;
    if (!fd || !listing.read(fd.get()))
        return;
    std::string const base = root.ends_with('/') ? root : root + '/';
    std::string const rel_base = std::string{root_name} + '/';

    struct Subtree {
        std::size_t segment;
        std::string name;
        std::string path;
        std::string rel_prefix;
    };
    std::vector<EntryList> segments(1);
    std::vector<Subtree> subtrees;
    for (auto const& entry : listing.entries()) {
        std::string_view const name = listing.name(entry);
        if (name.starts_with('.'))
            continue;
        EntryKind const kind =
            entry.kind == EntryKind::Unknown ? kind_at(fd.get(), listing.c_name(entry)) : entry.kind;
        if (kind == EntryKind::Folder && depth > 1) {
            subtrees.push_back({segments.size(), std::string{name}, base + std::string{name},
                                rel_base + std::string{name} + '/'});
            segments.emplace_back();
            segments.emplace_back();
            continue;
        }
        struct stat info {};
        if (kind != EntryKind::File ||
            ::fstatat(fd.get(), listing.c_name(entry), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        append_entry(segments.back(), base + std::string{name}, rel_base + std::string{name}, name, info);
    }

    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        try {
            for (std::size_t i; (i = next++) < subtrees.size();) {
                // Opened from the root's handle, not by path text, which may be too long to open by.
                core::UniqueFd sub_fd{::openat(fd.get(), subtrees[i].name.c_str(),
                                               O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
                if (sub_fd)
                    stat_walk(segments[subtrees[i].segment], std::move(sub_fd), subtrees[i].path,
                              subtrees[i].rel_prefix, depth - 1, 4, stop);
            }
        } catch (...) {
            std::lock_guard lock{failure_mutex};
            failure = std::current_exception();
            next = subtrees.size();
        }
    };
    {
        std::optional<std::jthread> helper;
        if (subtrees.size() > 1)
            helper.emplace(work);
        work();
    }
    if (failure)
        std::rethrow_exception(failure);
    for (auto& segment : segments)
        out.append(std::move(segment));
}

} // namespace

core::Result<std::string> stat_paths(std::vector<std::string> const& paths,
                                     std::optional<std::uint64_t> depth, core::CancelToken const& stop) {
    EntryList out;
    for (auto const& path : paths) {
        if (stop.is_cancelled())
            return std::unexpected(core::Error::cancelled());
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return std::unexpected(core::Error::os(path + ": ", errno));
        if (S_ISREG(info.st_mode)) {
            std::string_view const name = last_component(path);
            if (!name.starts_with('.'))
                append_entry(out, path, name, name, info);
        } else {
            stat_tree(out, path, depth.value_or(std::numeric_limits<std::uint64_t>::max()), stop);
        }
    }
    // A walk cut short must not pass for the whole tree.
    if (stop.is_cancelled())
        return std::unexpected(core::Error::cancelled());
    return std::move(out).join();
}

namespace {

// Built outside the coroutine: GCC 12 mishandles lambdas that capture a coroutine's parameters.
std::function<core::Result<std::string>()>
stat_job(std::vector<std::string> paths, std::optional<std::uint64_t> depth, core::CancelToken stop) {
    return [paths = std::move(paths), depth, stop = std::move(stop)]() -> core::Result<std::string> {
        try {
            return stat_paths(paths, depth, stop);
        } catch (std::exception const& e) {
            return std::unexpected(core::Error::failed(e.what()));
        }
    };
}

} // namespace

asio::awaitable<core::Result<core::Answer>> vn_stat(core::Runtime& runtime, std::vector<std::string> paths,
                                                    std::optional<std::uint64_t> depth) {
    auto result = co_await runtime.run_long(stat_job(std::move(paths), depth, runtime.stopping()));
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
