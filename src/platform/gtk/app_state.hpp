#pragma once

#include "platform/gtk/bridge_endpoint.hpp"
#include "platform/gtk/bridge_messages.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_host.hpp"
#include "platform/gtk/main_window.hpp"
#include "platform/gtk/web_context.hpp"
#include "platform/gtk/web_downloads.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

namespace varnello::platform::gtk {

// What the application owns. Members other than `host` are touched on the main thread only.
struct GtkApp::State {
    std::vector<std::string> args;
    // The program file as started. A restart runs this path, not /proc/self/exe: an installed update
    // has replaced the file, and /proc/self/exe still names the old, deleted one.
    std::string program;
    GtkApplication* app = nullptr;
    GObjectPtr<WebKitWebContext> context; // made on first use, see web_context()
    GtkHost host;
    std::unique_ptr<BridgeEndpoint> bridge;
    std::unique_ptr<BridgeMessages> messages;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WebDownloads> downloads;
    std::function<core::Result<void>()> setup;
    std::function<void(std::vector<std::string>, std::string)> second_start;
    std::function<void()> end_session;
    // The desktop's token for the window a later start brings forward, until it is used.
    std::string startup_id;
    bool started = false;
    int exit_code = 0;

    explicit State(std::vector<std::string> arguments)
        : args{std::move(arguments)}, program{program_path()}, host{*this} {}

    WebKitWebContext* web_context() {
        if (!context)
            context = make_web_context();
        return context.get();
    }

    static std::string program_path() {
        std::error_code ignored;
        auto const path = std::filesystem::read_symlink("/proc/self/exe", ignored);
        return path.empty() ? "/proc/self/exe" : path.string();
    }
};

} // namespace varnello::platform::gtk
