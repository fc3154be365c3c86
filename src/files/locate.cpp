/*
 * Searches folder trees for files that are no longer at their known path, matching them by name
 * without regard to case and by exact size. vn_locate registers the run and hands locate_job to
 * the runtime's pool; the job fills in default roots, calls locate and emits its progress to the
 * host. locate groups the wants by search_key, so that each tree is walked once for all of them,
 * and answers with one list of paths per want, in the order of the wants.
 */
#include "files/locate.hpp"

#include "core/runtime.hpp"
#include "files/json_text.hpp"
#include "files/tree_walk.hpp"
#include "platform/host.hpp"
#include "platform/known_folders.hpp"
#include "transfer/registry.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <exception>
#include <unordered_map>

namespace varnello::files {

namespace {

using Clock = std::chrono::steady_clock;

// Folders that hold system or package files, never clips; compared exactly.
constexpr std::array<std::string_view, 12> ExcludedFolders{
    "node_modules", "$RECYCLE.BIN",  "System Volume Information",
    "Windows",      "Program Files", "Program Files (x86)",
    "ProgramData",  "AppData",       "Library",
    "System",       "private",       "Applications",
};

// is_transparent, together with equal_to<> in Groups, lets a lookup take a string_view without
// building a string first.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

// Wants that share a search key, as indexes into the wants in their order.
using Groups = std::unordered_map<std::string, std::vector<std::size_t>, KeyHash, std::equal_to<>>;

// The form for names with non-ASCII characters. Invalid UTF-8 is replaced first, so ICU gets valid
// text, and wants and files go through the same replacement.
std::string unicode_key(std::string_view name, bool trim) {
    std::string const text = lossy_utf8(name);
    icu::UnicodeString value = icu::UnicodeString::fromUTF8(text);
    if (trim) {
        int32_t start = 0;
        int32_t end = value.length();
        // Steps by whole code points, so a surrogate pair is never split. A name of nothing but
        // white space ends with start equal to end and gives an empty key.
        while (start < end && u_isUWhiteSpace(value.char32At(start)))
            start = value.moveIndex32(start, 1);
        while (end > start) {
            int32_t const before = value.moveIndex32(end, -1);
            if (!u_isUWhiteSpace(value.char32At(before)))
                break;
            end = before;
        }
        value = icu::UnicodeString{value, start, end - start};
    }
    // The root locale keeps keys independent of the user's language; Turkish rules, for one, would
    // lower "I" to a dotless i.
    value.toLower(icu::Locale::getRoot());
    std::string key;
    value.toUTF8String(key);
    return key;
}

// Follows links, unlike the walk in locate, which takes only regular files themselves. A file of
// another size counts as gone.
bool still_there(LocateWant const& want) {
    struct stat info {};
    return ::stat(want.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) == want.size;
}

void ascii_lower_into(std::string& out, std::string_view name) {
    out.assign(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
}

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// search_key of a file name, into a buffer that is reused for every file of a walk.
void file_key(std::string& out, std::string_view name) {
    if (is_ascii(name))
        ascii_lower_into(out, name);
    else
        out = unicode_key(name, false);
}

} // namespace

// Wants are trimmed but file names in the walk are not: the want " Clip.MOV " gets the key
// "clip.mov" and finds "CLIP.mov", but not a file whose own name starts with a space.
std::string search_key(std::string_view name, bool trim) {
    // Most names are ASCII: they need no tables.
    if (!is_ascii(name))
        return unicode_key(name, trim);
    if (trim) {
        // The range from tab to carriage return is 9 to 13; with the space these are the ASCII
        // characters that unicode_key trims too.
        auto const blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        while (!name.empty() && blank(name.front()))
            name.remove_prefix(1);
        while (!name.empty() && blank(name.back()))
            name.remove_suffix(1);
    }
    std::string key;
    ascii_lower_into(key, name);
    return key;
}

// Accepts a want as an array in the order path, name, size, such as ["/a/b.mov", "b.mov", 10], or
// as an object with those keys.
LocateWant locate_want_from(core::Json const& value) {
    if (value.is_array())
        return {value[0].get<std::string>(), value[1].get<std::string>(), value[2].get<std::uint64_t>()};
    return {value.at("path").get<std::string>(), value.at("name").get<std::string>(),
            value.at("size").get<std::uint64_t>()};
}

std::vector<std::vector<std::string>> locate(std::vector<LocateWant> const& wants,
                                             std::vector<std::filesystem::path> const& roots,
                                             core::CancelToken const& cancel,
                                             std::function<void(LocateProgress const&)> const& report,
                                             LocateLimits const& limits) {
    std::vector<std::vector<std::string>> candidates(wants.size());
    Groups groups;
    LocateProgress progress;
    for (std::size_t i = 0; i < wants.size(); ++i) {
        // A want whose file is still in place is answered at once. It stays out of the groups and
        // out of progress.of, so the walk neither adds to its list nor waits for it.
        if (still_there(wants[i])) {
            candidates[i].push_back(wants[i].path);
            continue;
        }
        std::string key = search_key(wants[i].name, true);
        // A blank name can't be searched for; its list stays empty and it isn't counted.
        if (key.empty())
            continue;
        groups[std::move(key)].push_back(i);
        ++progress.of;
    }
    // Counts the wants that have no candidate yet, so of minus remaining is the number found.
    std::uint64_t remaining = progress.of;

    Clock::time_point const start = Clock::now();
    Clock::time_point last_event = start;
    // Sent before any walking, and again at the end, so even a search with nothing to look for
    // reports twice.
    report(progress);

    std::string key;
    bool stopped = false;
    // Checks the stop conditions and sends progress when due; false when the search must end.
    auto go_on = [&] {
        Clock::time_point const now = Clock::now();
        if (cancel.is_cancelled() || now - start > limits.time_limit)
            return false;
        // Called for nearly every entry, so reports are spaced by event_gap instead of sent each
        // time.
        if (now - last_event > limits.event_gap) {
            progress.found = progress.of - remaining;
            report(progress);
            last_event = now;
        }
        return true;
    };

    for (auto const& root : roots) {
        // Also true from the start when every want was settled above, in which case no root is
        // opened.
        if (remaining == 0 || stopped)
            break;
        if (!go_on())
            break;
        ++progress.dirs;
        walk_tree(root.native(), limits.max_depth, [&](WalkEntry const& entry) {
            if (entry.name.starts_with('.'))
                return Visit::Continue;
            if (entry.kind == EntryKind::Folder &&
                std::ranges::find(ExcludedFolders, entry.name) != ExcludedFolders.end())
                return Visit::Continue;
            if (!go_on()) {
                // Visit::Stop ends only the current walk; the flag keeps the loop from going on to
                // the next root.
                stopped = true;
                return Visit::Stop;
            }
            if (entry.kind == EntryKind::Folder) {
                ++progress.dirs;
                return Visit::Enter;
            }
            if (entry.kind != EntryKind::File)
                return Visit::Continue;
            // The metadata is only needed for names that some want carries.
            file_key(key, entry.name);
            // The lookup comes before fstatat, which spares a system call for each file whose name
            // nobody wants.
            auto const group = groups.find(key);
            if (group == groups.end())
                return Visit::Continue;
            struct stat info {};
            if (::fstatat(entry.dir_fd, entry.c_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(info.st_mode))
                return Visit::Continue;
            // One file can serve several wants with the same key, each judged by its own size.
            // With wants for "Clip.MOV" of 10 bytes and "clip.mov" of 20, a 10-byte "clip.mov"
            // goes to the first alone.
            for (std::size_t const i : group->second) {
                auto& list = candidates[i];
                // The same path can turn up twice when one root lies inside another, so it is
                // looked for in the list before it is added.
                if (wants[i].size != static_cast<std::uint64_t>(info.st_size) ||
                    list.size() >= limits.max_candidates || std::ranges::find(list, entry.path) != list.end())
                    continue;
                list.emplace_back(entry.path);
                // A size of 1 means this want's first candidate, so later ones don't lower the
                // count again. The search ends as soon as every counted want has one, which means
                // lists may hold fewer than max_candidates even if more copies exist.
                if (list.size() == 1 && --remaining == 0) {
                    stopped = true;
                    return Visit::Stop;
                }
            }
            return Visit::Continue;
        });
    }

    // Brings the count up to date whatever the time since the last event. A cancelled or timed-out
    // search also ends here and returns the candidates gathered so far, not an error.
    progress.found = progress.of - remaining;
    report(progress);
    return candidates;
}

namespace {

using LocateJobResult = core::Result<std::vector<std::vector<std::string>>>;

// Built outside the coroutine: GCC 12 mishandles lambdas that capture a coroutine's parameters.
std::function<LocateJobResult()> locate_job(platform::Host& host, core::CancelToken cancel,
                                            std::vector<LocateWant> wants,
                                            std::vector<std::filesystem::path> roots) {
    // Mutable because the job may fill in its own copy of the roots. The host is held by reference
    // and has to outlive the job.
    return [&host, cancel, wants = std::move(wants), roots = std::move(roots)]() mutable -> LocateJobResult {
        try {
            // Done inside the try, so an exception while finding the default roots becomes an
            // error result like one from the walk.
            if (roots.empty())
                roots = platform::search_roots();
            return locate(wants, roots, cancel, [&host](LocateProgress const& progress) {
                // The ordered type keeps the keys in the order they are set here.
                core::OrderedJson payload;
                payload["dirs"] = progress.dirs;
                payload["found"] = progress.found;
                payload["of"] = progress.of;
                host.emit("vn-locate", core::to_text(payload));
            });
        } catch (std::exception const& e) {
            return std::unexpected(core::Error::failed(e.what()));
        }
    };
}

} // namespace

asio::awaitable<core::Result<core::Answer>> vn_locate(core::Live& live, core::Runtime& runtime,
                                                      platform::Host& host, std::vector<LocateWant> wants,
                                                      std::vector<std::filesystem::path> roots) {
    // The same token goes to the registration and to the job, which is how a cancel through the
    // registry reaches go_on. The registration lives in the coroutine until the job has finished.
    core::CancelToken const cancel;
    // Locate runs never show in the progress table.
    transfer::Registration const registration{live, "locate", cancel, transfer::ProgressEntry::Keep};
    auto result = co_await runtime.run_long(locate_job(host, cancel, std::move(wants), std::move(roots)));
    if (!result)
        co_return std::unexpected(std::move(result).error());
    co_return core::Answer::json(core::Json(std::move(*result)));
}

} // namespace varnello::files
