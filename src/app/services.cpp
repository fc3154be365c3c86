/*
 * Ties the backend-independent parts together and carries page calls and their large answers
 * between a backend and the commands. The parts share one live record, runtime and context, which
 * the constructor connects. Calls go to the dispatcher, and file reads run as coroutines on the
 * runtime's blocking pool. The media server exists only after start_after_window, so raw answers
 * can't be taken before that.
 */
#include "app/services.hpp"

#include "core/build_config.hpp"
#include "core/this_run.hpp"
#include "files/project_store.hpp"
#include "media/media_server.hpp"
#include "net/url.hpp"
#include "platform/known_folders.hpp"
#include "platform/memory_file.hpp"
#include "shell/capability.hpp"
#include "shell/opened_files.hpp"
#include "shell/tray.hpp"
#include "system/http_fetch.hpp"
#include "transfer/progress_loop.hpp"
#include "transfer/read_range.hpp"
#include "transfer/registry.hpp"

#include <iostream>

namespace varnello::app {

// The members are built in the order of their declaration, and this relies on it: the context
// needs live and runtime, and the updater reads context.app_data. Without an app data folder the
// path is empty.
Services::Services(platform::Host& host, system::UpdateConfig update)
    : runtime{core::Runtime::Options{},
              [&host](std::function<void()> job) { host.post_to_main(std::move(job)); }},
      context{live, host, runtime, platform::app_data_dir().value_or(std::filesystem::path{})},
      dispatcher{context, shell::site_capability(core::site_origin(), core::PreviewHost)},
      updater{std::make_shared<system::Updater>(live, host, runtime, context.app_data, std::move(update),
                                                system::http_fetch())} {
    // A plain pointer without ownership; the shared updater member keeps the object alive. It is
    // set here because the updater is built after the context.
    context.updater = updater.get();
    updater->set_tray_refresh([this] { shell::refresh_tray_menu(live); });
}

Services::~Services() {
    // Registered work ends through its own tokens, as at the tray's Quit; the runtime then cancels
    // whatever else it runs (update checks, the media server, the progress loop).
    transfer::cancel_all_transfers(live);
    // Stopped explicitly, because members are destroyed in reverse order: the updater, dispatcher
    // and context would go before the runtime's own destructor ran.
    runtime.stop();
}

namespace {

// The range is taken by value so that the coroutine keeps its descriptor open until the read ends.
asio::awaitable<void> reply_read(core::Runtime& runtime, std::shared_ptr<core::FileBytes const> range,
                                 platform::PageReply reply) {
    auto read = [&range] { return transfer::read_file_bytes(*range); };
    reply(co_await runtime.run_blocking(read));
}

// The bytes leave with the job, so that a file's last close happens on the pool.
asio::awaitable<void> hand_over(core::Runtime& runtime, media::MediaServer::Once once,
                                std::function<void(core::Result<core::UniqueFd>)> taken) {
    auto fill = [&once] {
        auto const held = std::move(once);
        if (held.range)
            return platform::memory_file(held.range->fd.get(), held.range->offset, held.range->count,
                                         held.range->path);
        return platform::memory_file(held.bytes);
    };
    taken(co_await runtime.run_blocking(fill));
}

} // namespace

platform::PageCallHandler Services::page_calls(std::function<bool()> sends_file_ranges) {
    return [this, sends_file_ranges = std::move(sends_file_ranges)](platform::PageCall call,
                                                                    platform::PageReply reply) {
        // Asked on each call, since the answer can change once the media server listens. Errors
        // and answers without a file pass straight through; the others are read whole before the
        // reply.
        if (!sends_file_ranges || !sends_file_ranges())
            reply = [this, reply = std::move(reply)](core::Result<core::Answer> result) {
                if (!result || !result->file)
                    return reply(std::move(result));
                runtime.spawn(reply_read(runtime, result->file, reply));
            };
        dispatcher.dispatch(shell::Caller{std::move(call.window), std::move(call.origin)}, call.name,
                            std::move(call.args), std::move(reply));
    };
}

platform::PageCallGate Services::page_call_gate() {
    // Copies the window and origin, because the call is const here and still has to be dispatched
    // afterwards.
    return [this](platform::PageCall const& call) {
        return dispatcher.admit(shell::Caller{call.window, call.origin}, call.name);
    };
}

void Services::take_raw_answer(std::string const& link, std::string const& page_uri,
                               std::function<void(core::Result<core::UniqueFd>)> taken) {
    // Only the origin of the page counts: its path and query play no part in the match. On the
    // error paths, taken runs before this method returns; otherwise the coroutine calls it.
    auto const page = net::parse_url(page_uri);
    if (!context.media || !page)
        return taken(std::unexpected(core::Error::failed("no answer can be taken here")));
    auto once = context.media->take_once_link(link, page->origin());
    if (!once)
        return taken(std::unexpected(std::move(once).error()));
    runtime.spawn(hand_over(runtime, std::move(*once), std::move(taken)));
}

void Services::start_before_window() {
    // The loop holds its own share of the updater, so the object lives as long as the callback.
    transfer::start_progress_loop(runtime, live, context.host, [updater = updater] { updater->idle_tick(); });
}

// The media server gets media_limits by way of this call, so a caller that changes them must do so
// first.
core::Result<void> Services::start_after_window(std::span<std::string const> launch_args) {
    // Without a tray (no usable runtime folder for its image) the window still brings itself back.
    if (auto tray = shell::build_tray(live, context.host); !tray)
        std::cerr << "Varnello Desktop: no " << tray.error().text() << "\n";
    // Media server: project clips come from the project store.
    context.media = media::start_media_server(
        runtime, context.host,
        {std::string{core::site_origin()},
         [app_data = context.app_data](std::string const& id) { return files::read_project(app_data, id); },
         media_limits});
    shell::queue_launch_files(shell::opened_files(), launch_args);
    updater->start_background_loop();
    return {};
}

} // namespace varnello::app
