#include "platform/gtk/gtk_app.hpp"

#include "core/this_run.hpp"
#include "platform/gtk/app_state.hpp"
#include "platform/gtk/automation.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/theme.hpp"
#include "platform/gtk/web_module.hpp"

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

gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto& state = *static_cast<GtkApp::State*>(data);
    if (g_application_command_line_get_is_remote(command_line)) {
        if (state.second_start) {
            char const* cwd = g_application_command_line_get_cwd(command_line);
            state.second_start(arguments_of(command_line), cwd != nullptr ? cwd : "");
        }
        return 0;
    }
    if (state.started)
        return 0;
    state.started = true;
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
    std::string const id{core::app_identifier()};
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

std::optional<Area> GtkApp::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, 0, 0);
    if (monitor == nullptr)
        return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area); // already in logical pixels
    return Area{area.x, area.y, area.width, area.height};
}

bool GtkApp::system_theme_is_dark() const {
    return theme_is_dark();
}

core::Result<void> GtkApp::trust_certificate(std::string const& pem, std::string const& host) {
    GError* raw = nullptr;
    GObjectPtr<GTlsCertificate> certificate{g_tls_certificate_new_from_pem(pem.c_str(), -1, &raw)};
    GErrorPtr error{raw};
    if (!certificate)
        return core::Unexpected(core::Error::failed(error ? error->message : "unreadable certificate"));
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), certificate.get(),
                                                      host.c_str());
    return {};
}

void GtkApp::open_main_window(WindowSpec spec) {
    if (state_->window)
        return;
    WebKitWebContext* context = webkit_web_context_get_default();
    state_->context = context;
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
