/*
 * Saves data, text or a project's clip to a place the user picks. vn_save first builds a SavePlan,
 * so a request that can't succeed is refused before a dialog opens, then waits for the dialog's
 * answer, runs the write as a blocking job and reports the file as found on disk. The plan carries
 * everything the job needs and is moved into it. The original clip is guarded twice by file
 * identity: once when the answer arrives and again while the target is being replaced.
 */
#include "files/save_output.hpp"

#include "core/base64.hpp"
#include "core/fd_io.hpp"
#include "core/json.hpp"
#include "core/open_file.hpp"
#include "core/project_document.hpp"
#include "core/runtime.hpp"
#include "files/file_stat.hpp"
#include "files/project_store.hpp"
#include "files/replace_file.hpp"
#include "platform/host.hpp"
#include "transfer/download_folder.hpp"

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace varnello::files {

namespace {

constexpr std::string_view NotInProject = "That clip isn't in this project.";
constexpr std::string_view ClipMoved =
    "That clip isn't where it was when the project was saved \u2014 put the card back and try again.";
// Shared by the check in vn_save and the one in write_job, so the user reads the same text
// whichever of them refuses.
constexpr std::string_view OriginalClip =
    "That is the original clip \u2014 choose another name. The original is never changed.";

core::Unexpected fail(std::string_view text) {
    return core::Unexpected{core::Error::failed(std::string{text})};
}

// Bytes and Text are both written from SavePlan::bytes; Copy streams the clip's file instead. Cut
// stands for the part of a clip between an in and an out point.
enum class Content { Bytes, Text, Cut, Copy };

// A request that passed every check that needs no answer from the user.
struct SavePlan {
    Content content = Content::Bytes;
    std::string bytes; // decoded data or text
    // Set whenever the request names a clip, even if data or text is what gets written; then it
    // serves only as the file that must not be overwritten.
    std::optional<std::string> clip_path;
    std::string suggested_name;
};

// The path comes from the saved project document, so the page names a clip only by project and
// index.
std::optional<std::string> clip_path(std::filesystem::path const& app_data, std::string const& project,
                                     std::uint64_t index) {
    auto const document = read_project(app_data, project);
    return document ? core::project_clip_path(*document, index) : std::nullopt;
}

// Data wins over text, and text over the clip. The text is moved out of the request, so the caller
// must not use it afterwards.
core::Result<SavePlan> plan_save(std::filesystem::path const& app_data, SaveRequest& request) {
    SavePlan plan;
    // Both are needed to name a clip; one without the other is ignored, and with no data or text
    // the request then ends as "Nothing to save."
    if (request.project && request.clip) {
        plan.clip_path = clip_path(app_data, *request.project, *request.clip);
        if (!plan.clip_path)
            return fail(NotInProject);
    }
    if (!request.data_b64 && !request.text && !plan.clip_path)
        return fail("Nothing to save.");
    if (request.data_b64) {
        auto bytes = core::base64_decode(*request.data_b64);
        if (!bytes)
            return fail("That file couldn't be read to save it.");
        plan.bytes = std::move(*bytes);
        plan.content = Content::Bytes;
    } else if (request.text) {
        plan.bytes = std::move(*request.text);
        plan.content = Content::Text;
    } else {
        // The clip path is certainly set here, as the check for an empty request has passed. A
        // single point gives Copy for the moment, but is refused below.
        plan.content = request.has_in && request.has_out ? Content::Cut : Content::Copy;
    }
    if (plan.clip_path) {
        if (!is_regular_file(*plan.clip_path))
            return fail(ClipMoved);
        if (request.has_in != request.has_out)
            return fail("A part needs an in point and an out point.");
    }
    plan.suggested_name = request.name;
    // Keeps the suggestion a single file name: "a/b:c.mp4" becomes "a_b_c.mp4". The path the user
    // chooses is not altered.
    for (char& c : plan.suggested_name)
        if (c == '/' || c == '\\' || c == ':')
            c = '_';
    return plan;
}

// The dialog's answer: a path, a cancel, or nothing when the dialog went away without answering.
using DialogAnswer = std::optional<std::optional<std::string>>;

// Waits for the Save dialog without holding a thread. The answer callback may be copied and is
// called at most once; when its last copy goes away unanswered, the wait ends with nothing.
asio::awaitable<DialogAnswer> ask_save_path(platform::Host& host, platform::SaveDialogRequest request) {
    auto initiate = [&host](auto handler, platform::SaveDialogRequest request) {
        // Tracked work keeps the handler's execution context from running out of work while the
        // dialog is open.
        auto work =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        using Handler = decltype(handler);
        using Work = decltype(work);
        // Holds the waiting coroutine's handler until the first finish takes it out under the
        // lock. A later call, or the destructor after an answer, finds it empty and does nothing,
        // so the coroutine is resumed only once.
        struct Slot {
            Slot(Handler h, Work w) : handler{std::move(h)}, work{std::move(w)} {}
            ~Slot() { finish(std::nullopt); }
            void finish(DialogAnswer answer) {
                std::unique_lock lock{mutex};
                if (!handler)
                    return;
                auto ready = std::move(*handler);
                handler.reset();
                // dispatch may run the handler right here and resume the coroutine, so the lock
                // must be released first.
                lock.unlock();
                asio::dispatch(work, [ready = std::move(ready), answer = std::move(answer)]() mutable {
                    std::move(ready)(std::move(answer));
                });
            }
            std::mutex mutex;
            std::optional<Handler> handler;
            Work work;
        };
        // This local reference goes when initiate returns. From then on only copies of the
        // callback keep the slot alive, which lets a dropped dialog end the wait.
        auto slot = std::make_shared<Slot>(std::move(handler), std::move(work));
        host.save_dialog(std::move(request),
                         [slot](std::optional<std::string> chosen) { slot->finish(std::move(chosen)); });
    };
    return asio::async_initiate<decltype(asio::use_awaitable), void(DialogAnswer)>(
        initiate, asio::use_awaitable, std::move(request));
}

// By identity, not by name: a hard link, a link or another letter case on a card that ignores case
// all name the clip too.
bool same_file(std::string const& a, std::string const& b) {
    auto const id_a = core::file_id(a);
    // Without the test of id_a, two files that can't be identified would compare equal as two
    // empty optionals.
    return id_a && id_a == core::file_id(b);
}

using WriteJob = std::function<core::Result<void>()>;

// Built outside the coroutine: GCC 12 mishandles lambdas that capture a coroutine's locals by move.
WriteJob write_job(SavePlan plan, std::string chosen) {
    return [plan = std::move(plan), chosen = std::move(chosen)]() -> core::Result<void> {
        bool const copy = plan.content == Content::Copy;
        std::string_view const prefix = copy ? "couldn't save the copy there: " : "couldn't save it there: ";
        // Turns an exception, such as one from a failed allocation, into an ordinary error with
        // the same prefix as the others.
        try {
            // The clip is kept whatever is written: checked again where the target is opened, so a
            // name that came to lead to it since the check before the dialog's answer can't empty it.
            core::Result<void> written;
            if (copy) {
                // The identity to keep is taken from the open descriptor, not from the path, so it
                // is that of the very file being copied even if the name changes hands meanwhile.
                auto source = core::open_regular_file(*plan.clip_path);
                struct stat info {};
                if (!source)
                    written = std::unexpected(std::move(source).error());
                else if (::fstat(source->get(), &info) != 0)
                    written = std::unexpected(core::Error::os(errno));
                else
                    written = replace_file(
                        chosen, [&](int fd) { return copy_all(source->get(), fd); }, core::file_id(info));
            } else {
                std::optional<core::FileId> const clip =
                    plan.clip_path ? core::file_id(*plan.clip_path) : std::nullopt;
                written = replace_file(
                    chosen, [&](int fd) { return core::write_all(fd, plan.bytes); }, clip);
            }
            // replace_file reports the kept file as an argument error. It is sorted out before the
            // prefix is added, so that the user gets the plain explanation.
            if (!written && written.error().kind() == core::ErrorKind::Argument)
                return std::unexpected(core::Error::failed(std::string{OriginalClip}));
            if (!written)
                return std::unexpected(std::move(written).error().prefixed(prefix));
            return {};
        } catch (std::exception const&) {
            return std::unexpected(core::Error::failed(std::string{prefix} + "background task failed"));
        }
    };
}

// The size is read from disk because a Copy leaves plan.bytes empty.
core::Result<core::Answer> saved_answer(std::string const& chosen) {
    struct stat info {};
    if (::stat(chosen.c_str(), &info) != 0)
        return std::unexpected(core::Error::os("the saved file can't be read back: ", errno));
    std::string_view name = chosen;
    // Trailing slashes go first, or the part after the last "/" would be empty: "/a/b.mp4/" gives
    // "b.mp4". A lone "/" is kept and answered as a null name.
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    name = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    core::Json answer{{"bytes", static_cast<std::uint64_t>(info.st_size)}, {"ok", true}, {"path", chosen}};
    answer["name"] =
        name.empty() || name == "/" || name == ".." || name == "." ? core::Json(nullptr) : core::Json(name);
    return core::Answer::json(answer);
}

} // namespace

asio::awaitable<core::Result<core::Answer>> vn_save(core::Runtime& runtime, platform::Host& host,
                                                    std::filesystem::path app_data, SaveRequest request) {
    // An empty name only asks what can be done, so it is answered before the plan is made and
    // without a dialog.
    if (request.name.empty())
        co_return core::Answer::json(core::Json{{"cut", false}, {"save", true}});
    SavePlan plan = CO_TRY(plan_save(app_data, request));

    platform::SaveDialogRequest dialog{transfer::download_root(app_data).string(), plan.suggested_name};
    DialogAnswer const answer = co_await ask_save_path(host, std::move(dialog));
    // The outer optional is empty when the dialog went away, which is an error; an empty inner one
    // is the user's cancel, which is a normal answer.
    if (!answer)
        co_return std::unexpected(core::Error::failed("channel closed"));
    if (!*answer)
        co_return core::Answer::json(core::Json{{"cancelled", true}});
    std::string const chosen = **answer;

    if (plan.clip_path && same_file(*plan.clip_path, chosen))
        co_return std::unexpected(core::Error::failed(std::string{OriginalClip}));
    // Must return before write_job, which treats everything but Copy as bytes to write: a Cut has
    // none and would leave the chosen file empty.
    if (plan.content == Content::Cut)
        co_return std::unexpected(core::Error::failed("engine_off"));
    // chosen is copied into the job because saved_answer still needs it; the plan is moved and
    // must not be used after this.
    auto written = co_await runtime.run_blocking(write_job(std::move(plan), chosen));
    if (!written)
        co_return std::unexpected(std::move(written).error());
    co_return saved_answer(chosen);
}

} // namespace varnello::files
