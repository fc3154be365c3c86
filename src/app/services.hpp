#pragma once

#include "core/live.hpp"
#include "core/runtime.hpp"
#include "media/media_server.hpp"
#include "platform/host.hpp"
#include "platform/page_calls.hpp"
#include "shell/context.hpp"
#include "shell/dispatch.hpp"
#include "system/updater.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>

namespace varnello::app {

// The program's parts that don't depend on the backend: the shared record, the runtime, the
// commands' context and the dispatcher. Both executables build one over their Host and call the
// start steps below in this order around their own window work. Lives as long as the program.
class Services {
public:
    // `update` says where updates come from and what they replace; the window build takes this
    // build's own.
    explicit Services(platform::Host& host, system::UpdateConfig update = system::default_update_config());
    // Cancels every transfer and search, then stops the runtime, before anything its tasks use goes.
    ~Services();
    Services(Services const&) = delete;
    Services& operator=(Services const&) = delete;

    // Hands a backend's page calls to the dispatcher.
    // `sends_file_ranges` tells whether the channel can send a range answer of an open file as it
    // reads it; when it can't (or isn't given), such answers are read whole first.
    platform::PageCallHandler page_calls(std::function<bool()> sends_file_ranges = {});
    // The dispatcher's permission step, asked before a call's arguments are read.
    platform::PageCallGate page_call_gate();
    // Takes the bytes behind a large answer's one-time link for the page at `page_uri`, which must be
    // of the origin that made the call, and hands them to `taken` in a memory file, made on the
    // blocking pool.
    void take_raw_answer(std::string const& link, std::string const& page_uri,
                         std::function<void(core::Result<core::UniqueFd>)> taken);

    // Start-up work before the main window exists (after the start URL is chosen): the progress loop.
    void start_before_window();
    // Start-up work once the main window exists, in this order: tray, media server, the files among
    // the launch arguments (program path first), update loop. A tray that can't be made is no failure.
    core::Result<void> start_after_window(std::span<std::string const> launch_args);

    core::Live live;
    core::Runtime runtime;
    shell::Context context;
    shell::Dispatcher dispatcher;
    std::shared_ptr<system::Updater> updater;
    media::ConnectionLimits media_limits{}; // read when the media server starts
};

} // namespace varnello::app
