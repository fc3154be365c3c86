#pragma once

#include "platform/gtk/crash_page.hpp"
#include "platform/gtk/offline_page.hpp"
#include "platform/gtk/on_main.hpp"
#include "platform/window_spec.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace varnello::platform::gtk {

// The main window and its web view. Main thread only. The window is created once and lives until
// the application ends; closing it while nothing is busy ends the application.
class MainWindow {
public:
    // Answers a call message of the page's bridge.
    using OnCall = std::function<void(WebKitUserMessage* message)>;

    // The page's scripts are added to `manager` here.
    MainWindow(GtkApplication* app, WebKitWebContext* context, WebKitUserContentManager* manager,
               WindowSpec spec, OnMain on_main, OnCall on_call);
    ~MainWindow();
    MainWindow(MainWindow const&) = delete;
    MainWindow& operator=(MainWindow const&) = delete;

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    bool is_open() const { return window_ != nullptr; }

    void emit(std::string_view event, std::string_view payload_json);
    // Shows, un-minimises and focuses the window, in that order; `startup_id` is the desktop's token
    // for the start that asked, when there is one.
    void show(std::string const& startup_id = {});
    void set_theme(std::optional<WindowTheme> theme);

private:
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
    static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    bool take_key(GdkEventKey const& event);
    void zoom_to(double zoom);
    void keep_place();
    void paint_ground();
    bool navigate(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    static void open_outside(std::string const& target);

    WindowSpec spec_;
    OnMain on_main_;
    OnCall on_call_;
    GtkWindow* window_ = nullptr;   // owned by GTK's window list
    WebKitWebView* view_ = nullptr; // owned by the window
    GtkCssProvider* ground_css_ = nullptr;
    gboolean system_prefers_dark_ = FALSE; // the desktop's own choice, restored for "system"
    std::unique_ptr<OfflinePage> offline_; // stands in for the site while it cannot be reached
    // The web-process module said hello: its guard stops top-frame requests that would leave the site,
    // and calls come from it.
    bool module_ready_ = false;
    std::unique_ptr<CrashPage> crash_; // loads the site again after its web process ended
    GdkWindowState state_ = GdkWindowState{};
    WindowPlace normal_; // size and place while neither maximised nor full screen
};

} // namespace varnello::platform::gtk
