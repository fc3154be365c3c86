#include "platform/gtk/gtk_app.hpp"

#include "core/build_config.hpp"
#include "core/this_run.hpp"
#include "platform/gtk/app_state.hpp"
#include "platform/gtk/automation.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/theme.hpp"
#include "platform/gtk/web_context.hpp"
#include "platform/gtk/web_module.hpp"

#include <glib-unix.h>

#include <csignal>
#include <iostream>

namespace varnello::platform::gtk {

namespace {

std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    return args;
}

// The token a later start got from the desktop (a launcher, a dock), which lets the window it brings
// forward take the focus.
std::string startup_id_of(GApplicationCommandLine* command_line) {
    GVariant* data = g_application_command_line_get_platform_data(command_line);
    if (data == nullptr)
        return {};
    std::string id;
    for (char const* key : {"activation-token", "desktop-startup-id"}) {
        char const* value = nullptr;
        if (id.empty() && g_variant_lookup(data, key, "&s", &value) && value != nullptr)
            id = value;
    }
    g_variant_unref(data);
    return id;
}

void end_session(GtkApp::State& state) {
    if (state.end_session)
        state.end_session();
    else
        g_application_quit(G_APPLICATION(state.app));
}

gboolean on_signal(gpointer data) {
    end_session(*static_cast<GtkApp::State*>(data));
    return G_SOURCE_CONTINUE;
}

void on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    end_session(*static_cast<GtkApp::State*>(data));
}

// The session ends by signal (a logout, a terminal closed, Ctrl+C) or by its bus going away; either
// takes the same way out as Quit, where left to GLib it would end the process on the spot.
void watch_session(GtkApp::State& state) {
    for (int const signal : {SIGTERM, SIGHUP, SIGINT})
        g_unix_signal_add(signal, on_signal, &state);
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(state.app))) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_signal_connect(bus, "closed", G_CALLBACK(on_bus_closed), &state);
    }
}

gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto& state = *static_cast<GtkApp::State*>(data);
    if (g_application_command_line_get_is_remote(command_line)) {
        state.startup_id = startup_id_of(command_line);
        if (state.second_start) {
            char const* cwd = g_application_command_line_get_cwd(command_line);
            state.second_start(arguments_of(command_line), cwd != nullptr ? cwd : "");
        }
        return 0;
    }
    if (state.started)
        return 0;
    state.started = true;
    watch_session(state);
    if (state.setup) {
        if (auto done = state.setup(); !done) {
            std::cerr << done.error().text() << "\n";
            state.exit_code = 1;
            g_application_quit(G_APPLICATION(state.app));
            return 1;
        }
    }
    return 0;
}

} // namespace

GtkApp::GtkApp(std::vector<std::string> args) : state_{std::make_unique<State>(std::move(args))} {
    // One identity with the desktop entry: the Wayland app id and the X11 class are both its id, so
    // docks and task switchers match the window to its entry and icon. A developer's run is an instance
    // of its own but keeps the entry's identity.
    std::string const id{core::app_identifier()};
    g_set_prgname(std::string{core::AppIdentifier}.c_str());
    state_->app = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(state_->app, "command-line", G_CALLBACK(on_command_line), state_.get());
}

GtkApp::~GtkApp() {
    state_->window.reset();
    state_->messages.reset();
    state_->downloads.reset();
    g_signal_handlers_disconnect_by_data(state_->app, state_.get());
    g_object_unref(state_->app);
}

Host& GtkApp::host() {
    return state_->host;
}

bool GtkApp::is_first_start() {
    GError* raw = nullptr;
    bool const registered = g_application_register(G_APPLICATION(state_->app), nullptr, &raw);
    GErrorPtr const error{raw};
    return !registered || !g_application_get_is_remote(G_APPLICATION(state_->app));
}

void GtkApp::on_first_start(std::function<core::Result<void>()> setup) {
    state_->setup = std::move(setup);
}

void GtkApp::on_second_start(std::function<void(std::vector<std::string>, std::string)> handler) {
    state_->second_start = std::move(handler);
}

void GtkApp::on_end_of_session(std::function<void()> handler) {
    state_->end_session = std::move(handler);
}

namespace {

Monitor monitor_of(GdkMonitor* monitor) {
    GdkRectangle area{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &area); // already in logical pixels
    gdk_monitor_get_workarea(monitor, &work);
    return Monitor{{area.x, area.y, area.width, area.height}, {work.x, work.y, work.width, work.height}};
}

} // namespace

std::optional<Monitor> GtkApp::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, 0, 0);
    if (monitor == nullptr)
        return std::nullopt;
    return monitor_of(monitor);
}

std::vector<Monitor> GtkApp::monitors() const {
    std::vector<Monitor> all;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0, n = display != nullptr ? gdk_display_get_n_monitors(display) : 0; i < n; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
            all.push_back(monitor_of(monitor));
    return all;
}

bool GtkApp::system_theme_is_dark() const {
    return theme_is_dark();
}

core::Result<void> GtkApp::trust_certificate(std::string const& pem, std::string const& host) {
    return trust_certificate_in(state_->web_context(), pem, host);
}

void GtkApp::open_main_window(WindowSpec spec) {
    if (state_->window)
        return;
    // GDK names the class after the program when it opens the display; the window takes it from here.
    std::string const id{core::AppIdentifier};
    gdk_set_program_class(id.c_str());
    gtk_window_set_default_icon_name(id.c_str());
    WebKitWebContext* context = state_->web_context();
    // Before the view exists: the context starts its first web process with it.
    if (auto loaded = load_web_module(context, spec.site_origin, state_->program); !loaded)
        std::cerr << "Varnello Desktop: " << loaded.error().text() << "\n";
    if (spec.automation)
        allow_automation(context, state_->app);
    State* state = state_.get();
    OnMain const on_main = [state](std::function<void()> job) { state->host.run_in_order(std::move(job)); };
    state_->bridge = std::make_unique<BridgeEndpoint>(
        context, spec.label,
        [state]() -> WebKitWebView* { return state->window ? state->window->view() : nullptr; }, on_main);
    state_->bridge->set_handler(spec.page_calls);
    state_->bridge->set_gate(spec.page_call_gate);
    state_->bridge->set_raw_link(spec.raw_link_from_bytes, spec.raw_answer_link);
    state_->messages = std::make_unique<BridgeMessages>(spec.label, on_main);
    state_->messages->set_handler(spec.page_calls);
    state_->messages->set_gate(spec.page_call_gate);
    state_->downloads = std::make_unique<WebDownloads>(context, spec.downloads);
    GObjectPtr<WebKitUserContentManager> manager{webkit_user_content_manager_new()};
    state_->window = std::make_unique<MainWindow>(
        state_->app, context, manager.get(), std::move(spec), on_main,
        [state](WebKitUserMessage* message) { state->messages->handle(message); });
}

int GtkApp::run() {
    std::vector<char*> argv;
    for (auto& arg : state_->args)
        argv.push_back(arg.data());
    int const status =
        g_application_run(G_APPLICATION(state_->app), static_cast<int>(argv.size()), argv.data());
    return status != 0 ? status : state_->exit_code;
}

} // namespace varnello::platform::gtk
