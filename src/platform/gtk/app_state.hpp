#pragma once

#include "platform/gtk/bridge_endpoint.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_host.hpp"
#include "platform/gtk/main_window.hpp"
#include "platform/gtk/web_downloads.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>

namespace varnello::platform::gtk {

// What the application owns. Members other than `host` are touched on the main thread only.
struct GtkApp::State {
    std::vector<std::string> args;
    GtkApplication* app = nullptr;
    WebKitWebContext* context = nullptr; // the engine's default context, not owned
    GtkHost host;
    std::unique_ptr<BridgeEndpoint> bridge;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WebDownloads> downloads;
    std::function<core::Result<void>()> setup;
    std::function<void(std::vector<std::string>, std::string)> second_start;
    bool started = false;
    int exit_code = 0;

    explicit State(std::vector<std::string> arguments) : args{std::move(arguments)}, host{*this} {}
};

} // namespace varnello::platform::gtk
