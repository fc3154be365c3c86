/*
 * Connects two signals in a chain: the engine's context announces an automation session, and that
 * session then asks for a view to drive. The first handler gives the session the product's name
 * and version and hooks up the second, which searches the application's windows. The application
 * pointer passes through both as plain signal data, with no reference taken, so it must outlive
 * them.
 */
#include "platform/gtk/automation.hpp"

#include "core/build_config.hpp"

#include <charconv>
#include <memory>
#include <string>

namespace varnello::platform::gtk {

namespace {

struct ApplicationInfoUnref {
    void operator()(WebKitApplicationInfo* info) const { webkit_application_info_unref(info); }
};

// Takes the leading number and one following dot off the view, so repeated calls walk the version:
// "2.10.3" gives 2 and leaves "10.3". Missing digits or an overflowing number give 0.
guint64 version_part(std::string_view& version) {
    guint64 part = 0;
    auto const [end, error] = std::from_chars(version.data(), version.data() + version.size(), part);
    version.remove_prefix(static_cast<std::size_t>(end - version.data()));
    if (!version.empty() && version.front() == '.')
        version.remove_prefix(1);
    return error == std::errc{} ? part : 0;
}

// The session asks for a browsing context: the main window's view, the only one the program has.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer app) {
    for (GList* window = gtk_application_get_windows(GTK_APPLICATION(app)); window != nullptr;
         window = window->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window->data));
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child) &&
            webkit_web_view_is_controlled_by_automation(WEBKIT_WEB_VIEW(child)))
            return WEBKIT_WEB_VIEW(child);
    }
    return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer app) {
    std::unique_ptr<WebKitApplicationInfo, ApplicationInfoUnref> const info{webkit_application_info_new()};
    webkit_application_info_set_name(info.get(), std::string{core::ProductName}.c_str());
    std::string_view version = core::Version;
    // Read in separate statements because function arguments may be evaluated in any order, and
    // each call moves the view on.
    guint64 const major = version_part(version);
    guint64 const minor = version_part(version);
    webkit_application_info_set_version(info.get(), major, minor, version_part(version));
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
}

} // namespace

void allow_automation(WebKitWebContext* context, GtkApplication* app) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), app);
}

} // namespace varnello::platform::gtk
