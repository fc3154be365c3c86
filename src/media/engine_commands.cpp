/*
 * Answers the media commands with set refusals, probe answers and stop results. Where the answer
 * hangs on a path, a coroutine hands the lookup to the runtime's blocking work and picks its
 * refusal from the kind of entry found. Stop requests look up a key in one of two process-wide job
 * tables. Dropping a preview is the one command here that deletes a file, and it answers false
 * rather than an error when it declines.
 */
#include "media/engine_commands.hpp"

#include "core/runtime.hpp"
#include "platform/known_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace varnello::media {

namespace {

constexpr char NoSound[] = "Reading the sound here comes to Linux in a later version.";
constexpr char NoEngine[] = "this copy of the app has no media engine";
constexpr char NoTranscripts[] = "Transcripts made on this computer are not in this build.";
constexpr char EngineOff[] = "engine_off";

core::Unexpected refuse(char const* text) {
    return core::Unexpected(core::Error::failed(text));
}

enum class EntryKind { Missing, File, Folder, Other };

// Follows links, as opening the file would.
EntryKind entry_kind(std::string const& path) {
    struct stat meta {};
    // The system reads a path only up to its first NUL, so "a.mp4" followed by a NUL and more text
    // would be looked up as "a.mp4". Any failure of stat counts as missing too, a folder that may
    // not be searched included.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &meta) != 0)
        return EntryKind::Missing;
    return S_ISREG(meta.st_mode)   ? EntryKind::File
           : S_ISDIR(meta.st_mode) ? EntryKind::Folder
                                   : EntryKind::Other;
}

// Running jobs by key with their stop flags. Nothing in this build starts a job, so the tables stay
// empty and every stop request finds nothing.
class JobTable {
public:
    bool stop(std::string const& key) {
        std::lock_guard lock{mutex_};
        auto const found = jobs_.find(key);
        if (found == jobs_.end())
            return false;
        // Raises the flag but leaves the entry in the table, so a second stop for the same key
        // answers true again.
        found->second->store(true);
        return true;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> jobs_;
};

// Built on the first call and shared from then on. Proxy and preview jobs have separate tables, so
// equal keys in the two can't stop each other's job.
JobTable& proxy_jobs() {
    static JobTable table;
    return table;
}

JobTable& preview_jobs() {
    static JobTable table;
    return table;
}

} // namespace

AsyncAnswer vn_sound() {
    co_return refuse(NoSound);
}

AsyncAnswer vn_still(core::Runtime& runtime, std::string path) {
    if (path.empty())
        co_return core::Answer::bytes(std::string(1, '\0'));
    // The lambda may borrow `path`: it is this coroutine's own copy, which lives in its frame
    // until the lookup is awaited.
    EntryKind const kind = co_await runtime.run_blocking([&path] { return entry_kind(path); });
    co_return refuse(kind == EntryKind::File ? EngineOff : "that file isn't there");
}

AsyncAnswer vn_play_open() {
    co_return refuse(NoEngine);
}

AsyncAnswer vn_peaks() {
    co_return refuse(NoEngine);
}

AsyncAnswer vn_proxy_find(std::string project) {
    core::Json answer{{"engine", false}};
    // Without a project the "clips" key is absent, not empty.
    if (!project.empty())
        answer["clips"] = core::Json::array();
    co_return core::Answer::json(answer);
}

AsyncAnswer vn_proxy_make() {
    co_return refuse(EngineOff);
}

core::Result<core::Answer> vn_proxy_stop(std::string const& project, std::uint64_t n) {
    // Project "p1" and n = 7 make the key "p1:7".
    return core::Answer::json(core::Json(proxy_jobs().stop(project + ":" + std::to_string(n))));
}

AsyncAnswer vn_preview_make(core::Runtime& runtime, std::string path) {
    if (path.empty())
        co_return core::Answer::json(core::Json{{"engine", false}, {"spec", "quick"}});
    EntryKind const kind = co_await runtime.run_blocking([&path] { return entry_kind(path); });
    co_return refuse(kind == EntryKind::File ? EngineOff : "that clip isn't where it was");
}

core::Result<core::Answer> vn_preview_stop(std::string const& key) {
    return core::Answer::json(core::Json(preview_jobs().stop(key)));
}

core::Result<std::filesystem::path> preview_dir() {
    return TRY(platform::cache_dir()) / "send-proxies";
}

core::Result<core::Answer> vn_preview_drop(std::string const& path) {
    auto const no = core::Answer::json(core::Json(false));
    auto const folder = preview_dir();
    if (!folder || path.empty() || path.find('\0') != std::string::npos)
        return no;
    std::error_code error;
    // Both paths are resolved before they are compared, so ".." and links can't lead out of the
    // folder: "send-proxies/../x.mp4" ends up with another parent and is declined. A path that
    // doesn't exist fails to resolve and gets false as well.
    auto const canonical_folder = std::filesystem::canonical(*folder, error);
    if (error)
        return no;
    auto const file = std::filesystem::canonical(path, error);
    if (error || !file.has_parent_path() || file.parent_path() != canonical_folder)
        return no;
    // The extension is what follows the last "." of the name, unless that "." starts the name.
    std::string const name = file.filename().string();
    auto const dot = name.rfind('.');
    // "a.b.mp4" passes, since the last dot counts; ".mp4" has its dot at 0 and "a.MP4" differs in
    // case, so both stay.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "mp4")
        return no;
    // unlink, not remove: a folder that happens to be named like a preview stays.
    return core::Answer::json(core::Json(::unlink(file.c_str()) == 0));
}

AsyncAnswer vn_transcribe_local(std::string path) {
    if (path.empty())
        co_return core::Answer::json(core::Json{{"engine", false}});
    co_return refuse(NoTranscripts);
}

AsyncAnswer vn_transcribe_model() {
    co_return refuse(NoTranscripts);
}

core::Result<core::Answer> vn_transcribe_stop() {
    return core::Answer::json(core::Json(false));
}

} // namespace varnello::media
