#pragma once

#include "core/error.hpp"
#include "platform/host.hpp"
#include "platform/window_spec.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnello::platform::gtk {

// The GTK application: one primary instance per session (a later start hands its arguments over
// and ends), the main window with its web view, and the Host behind them. Created and run on the
// main thread; the Host may be used from any thread.
class GtkApp {
public:
    // `args` are the process's arguments, program name first.
    explicit GtkApp(std::vector<std::string> args);
    ~GtkApp();
    GtkApp(GtkApp const&) = delete;
    GtkApp& operator=(GtkApp const&) = delete;

    Host& host();

    // Whether no running instance takes this start over (it registers the application to know).
    bool is_first_start();
    // Runs once in the primary instance when the loop exists, before it dispatches anything else. An
    // error stops the program with its text.
    void on_first_start(std::function<core::Result<void>()> setup);
    // A later start of the program in this session, handed over: its arguments (program name
    // first) and its working folder. The tray and deep-link logic hooks in here.
    void on_second_start(std::function<void(std::vector<std::string> args, std::string cwd)> handler);

    // The signals that end a session (SIGTERM, SIGHUP, SIGINT) and the end of the session's bus, on
    // the main thread. Without a handler they quit the loop.
    void on_end_of_session(std::function<void()> handler);

    // The monitor that holds the point (0, 0), in logical pixels; none when the display has none.
    std::optional<Monitor> primary_monitor() const;
    // Every monitor of the display.
    std::vector<Monitor> monitors() const;
    // Whether the desktop's theme is a dark one.
    bool system_theme_is_dark() const;
    // Lets the web view trust a certificate (PEM) for one host, for loopback servers of our own.
    core::Result<void> trust_certificate(std::string const& pem, std::string const& host);
    // Creates the one main window and loads its URL.
    void open_main_window(WindowSpec spec);

    // Runs the loop until the program ends; the process's exit code.
    int run();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace varnello::platform::gtk
