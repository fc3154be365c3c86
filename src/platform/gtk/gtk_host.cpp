/*
 * Carries out the program's requests on the window, the desktop and the process. Most methods copy
 * or move their arguments into a job and post it to the main queue, so they return before the work
 * is done and report nothing of its outcome. Jobs look the window up when they run, not when they
 * are posted, as it may not exist yet or any more. Opening an address and making the tray run
 * directly on the caller's thread and return a real result.
 */
#include "platform/gtk/gtk_host.hpp"

#include "platform/gtk/app_state.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/indicator_tray.hpp"
#include "platform/gtk/save_dialog.hpp"

#include <unistd.h>

#include <filesystem>
#include <utility>

namespace varnello::platform::gtk {

namespace {

core::Result<void> launch_default(std::string const& uri) {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw))
        return {};
    GErrorPtr error{raw};
    return core::Unexpected(core::Error::failed(error ? error->message : "no handler for " + uri));
}

// A file manager that speaks the freedesktop interface selects the file; without one, its folder
// opens in the default handler.
void show_in_file_manager(std::string const& path) {
    // Null when the path is not absolute, in which case nothing opens.
    GCharPtr uri{g_filename_to_uri(path.c_str(), nullptr, nullptr)};
    if (!uri)
        return;
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw)};
    GErrorPtr error{raw};
    auto open_folder = [path] {
        std::filesystem::path const folder = std::filesystem::path{path}.parent_path();
        if (GCharPtr folder_uri{g_filename_to_uri(folder.c_str(), nullptr, nullptr)})
            (void)launch_default(folder_uri.get());
    };
    if (!bus)
        return open_folder();
    char const* uris[] = {uri.get(), nullptr};
    // The call is asynchronous, so a slow file manager does not stall the main loop; after 5000 ms
    // without an answer it counts as failed.
    g_dbus_connection_call(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the string released into the call below, so it is freed on success and on
            // failure alike.
            std::unique_ptr<std::string> folder{static_cast<std::string*>(data)};
            GError* failed = nullptr;
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failed);
            if (answer != nullptr)
                return g_variant_unref(answer);
            // No such service, an error from it or a timeout all end here, and the folder opens
            // instead.
            g_error_free(failed);
            if (GCharPtr folder_uri{g_filename_to_uri(folder->c_str(), nullptr, nullptr)})
                (void)launch_default(folder_uri.get());
        },
        std::make_unique<std::string>(std::filesystem::path{path}.parent_path().string()).release());
}

} // namespace

void GtkHost::emit(std::string_view event, std::string payload_json) {
    // The event name is copied because the caller's view may be gone by the time the job runs.
    post_to_main([this, event = std::string{event}, payload = std::move(payload_json)] {
        if (state_.window)
            state_.window->emit(event, payload);
    });
}

void GtkHost::show_main_window() {
    post_to_main([this] {
        // The startup token is good for one activation, so it is taken out and an empty one left
        // behind.
        if (state_.window)
            state_.window->show(std::exchange(state_.startup_id, {}));
    });
}

void GtkHost::load_in_main_window(std::string url) {
    post_to_main([this, url = std::move(url)] {
        if (state_.window)
            webkit_web_view_load_uri(state_.window->view(), url.c_str());
    });
}

void GtkHost::set_theme(std::optional<WindowTheme> theme) {
    post_to_main([this, theme] {
        if (state_.window)
            state_.window->set_theme(theme);
    });
}

core::Result<std::shared_ptr<TrayIcon>> GtkHost::make_tray(TraySpec spec) {
    return make_indicator_tray(*this, std::move(spec));
}

void GtkHost::save_dialog(SaveDialogRequest request, SaveDialogAnswer answer) {
    post_to_main([this, request = std::move(request), answer = std::move(answer)]() mutable {
        // Without a window the dialog simply has no parent.
        GtkWindow* parent = state_.window ? state_.window->window() : nullptr;
        show_save_dialog(parent, std::move(request), std::move(answer));
    });
}

core::Result<void> GtkHost::open_uri(std::string const& uri) {
    return launch_default(uri);
}

core::Result<void> GtkHost::reveal(std::string const& path) {
    post_to_main([path] { show_in_file_manager(path); });
    // Success here means only that the job was posted.
    return {};
}

void GtkHost::exit(int code) {
    post_to_main([this, code] {
        // Set before quitting, since GtkApp::run returns this code once the loop ends with status
        // 0.
        state_.exit_code = code;
        g_application_quit(G_APPLICATION(state_.app));
    });
}

void GtkHost::restart() {
    post_to_main([this] {
        // The program's name alone: links and files it was started with were handled by this run,
        // and a sign-in link must not be opened twice.
        std::string name = state_.args.empty() ? state_.program : state_.args.front();
        // execv wants a writable, null-terminated array; `name` stays alive in this scope until
        // the call.
        char* argv[] = {name.data(), nullptr};
        // Give the session name back before the new process asks for it.
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(state_.app)))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        // Descriptors that libraries opened without close-on-exec stay with this process too.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // Returns only on failure. On success the process keeps its id, standard streams 0 to 2
        // stay open and the marked descriptors close. Because they are marked rather than closed
        // at once, a failed exec leaves them usable for the ordinary quit below.
        execv(state_.program.c_str(), argv);
        // Exec failed: end as a plain exit would.
        state_.exit_code = 1;
        g_application_quit(G_APPLICATION(state_.app));
    });
}

void GtkHost::trust_certificate(std::string const& host, std::string const& pem) {
    // The helper takes the certificate first and the host second, the reverse of this method.
    post_to_main([this, host, pem] { (void)trust_certificate_in(state_.web_context(), pem, host); });
}

void GtkHost::post_to_main(std::function<void()> job) {
    main_queue_.post(std::move(job));
}

} // namespace varnello::platform::gtk
