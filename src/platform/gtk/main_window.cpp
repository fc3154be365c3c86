#include "platform/gtk/main_window.hpp"

#include "core/build_config.hpp"
#include "platform/gtk/context_menu.hpp"
#include "platform/gtk/raw_take_reply.hpp"
#include "platform/gtk/theme.hpp"
#include "platform/gtk/tray_host.hpp"
#include "platform/gtk/web_extension/messages.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cmath>
#include <string>

namespace varnello::platform::gtk {

namespace {

void add_script(WebKitUserContentManager* manager, std::string const& source) {
    if (source.empty())
        return;
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// The range of zoom the program starts with, and the step of the zoom keys.
constexpr double MinZoom = 0.7;
constexpr double MaxZoom = 1.4;
constexpr double ZoomStep = 0.1;

constexpr GdkWindowState NotNormal = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                                    GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_TILED);

// Only X11 gives a window a place of its own; elsewhere the compositor places it.
bool has_places(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
    (void)window;
    return false;
#endif
}

} // namespace

MainWindow::MainWindow(GtkApplication* app, WebKitWebContext* context, WebKitUserContentManager* manager,
                       WindowSpec spec, OnMain on_main, OnCall on_call)
    : spec_{std::move(spec)}, on_main_{std::move(on_main)}, on_call_{std::move(on_call)} {
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-application-prefer-dark-theme", &system_prefers_dark_, nullptr);

    window_ = GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_title(window_, spec_.title.c_str());
    gtk_widget_set_name(GTK_WIDGET(window_), spec_.label.c_str());
    gtk_window_set_icon_name(window_, std::string{core::AppIdentifier}.c_str());
    gtk_window_set_default_size(window_, spec_.width, spec_.height);
    if (spec_.x && spec_.y)
        gtk_window_move(window_, *spec_.x, *spec_.y);
    if (spec_.maximised)
        gtk_window_maximize(window_);
    normal_ = WindowPlace{spec_.x, spec_.y, spec_.width, spec_.height, false};
    GdkGeometry hints{};
    hints.min_width = spec_.min_width;
    hints.min_height = spec_.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);

    add_script(manager, spec_.bridge_script);
    add_script(manager, spec_.page_script);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         manager, "is-controlled-by-automation",
                                         spec_.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // The page's web inspector is for the site's developers; the production preset leaves it off.
    webkit_settings_set_enable_developer_extras(settings, VARNELLO_WEB_INSPECTOR ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(keep_application_items), nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    offline_ = std::make_unique<OfflinePage>(view_);
    crash_ = std::make_unique<CrashPage>(view_, [this] {
        if (spec_.page_replaced)
            spec_.page_replaced();
    });

    paint_ground();
    set_theme(spec_.theme);
    webkit_web_view_set_zoom_level(view_, spec_.zoom);

    webkit_web_view_load_uri(view_, spec_.url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
}

MainWindow::~MainWindow() {
    crash_.reset();
    offline_.reset();
    if (window_ != nullptr) {
        keep_place();
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
    if (ground_css_ != nullptr)
        g_object_unref(ground_css_);
}

void MainWindow::paint_ground() {
    std::string const colour = spec_.ground_colour ? spec_.ground_colour(theme_is_dark()) : "#f6f6f7";
    GdkRGBA rgba{};
    if (!gdk_rgba_parse(&rgba, colour.c_str()))
        return;
    // The window first, so nothing white shows before the web view has its own colour.
    ground_css_ = gtk_css_provider_new();
    std::string const css = "window { background-color: " + colour + "; }";
    if (!gtk_css_provider_load_from_data(ground_css_, css.c_str(), -1, nullptr))
        return;
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(ground_css_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    webkit_web_view_set_background_color(view_, &rgba);
}

void MainWindow::set_theme(std::optional<WindowTheme> theme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr)
        return;
    gboolean const dark = theme ? *theme == WindowTheme::Dark : system_prefers_dark_;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void MainWindow::emit(std::string_view event, std::string_view payload_json) {
    if (view_ == nullptr || !spec_.event_script)
        return;
    std::string const script = spec_.event_script(event, payload_json);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::show(std::string const& startup_id) {
    if (window_ == nullptr)
        return;
    if (!startup_id.empty())
        gtk_window_set_startup_id(window_, startup_id.c_str());
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (self->spec_.hide_on_close && self->spec_.hide_on_close()) {
        // Hidden, the window comes back from the tray; where no tray shows, it could only be found
        // again by starting the program once more, so it is minimised instead.
        std::shared_ptr<GtkWindow> const window{take_ref(self->window_).release(), GObjectUnref{}};
        ask_tray_host([window](bool tray) {
            if (tray)
                gtk_widget_hide(GTK_WIDGET(window.get()));
            else
                gtk_window_iconify(window.get());
        });
        return TRUE;
    }
    return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->keep_place();
    self->window_ = nullptr;
    self->view_ = nullptr;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
    return static_cast<MainWindow*>(data)->navigate(decision, type) ? TRUE : FALSE;
}

// From the web-process module (web_extension/): its hello, a call of the top frame's bridge, its
// taking a large answer, or a top-frame request stopped before it left. Nothing is answered before
// the hello.
gboolean MainWindow::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    std::string_view const name = webkit_user_message_get_name(message);
    if (name == HelloMessage) {
        self->module_ready_ = true;
        return TRUE;
    }
    if (!self->module_ready_)
        return FALSE;
    if (name == CallMessage) {
        self->on_call_(message);
        return TRUE;
    }
    if (name == TakeRawMessage) {
        reply_raw_take(view, message, self->spec_.raw_answer_take, self->on_main_);
        return TRUE;
    }
    if (name != RefusedNavigationMessage)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING) ||
        !self->spec_.navigation)
        return TRUE;
    std::string const target = g_variant_get_string(parameters, nullptr);
    if (self->spec_.navigation(target) == NavigationDecision::OpenOutside)
        open_outside(target);
    return TRUE;
}

// True when the decision was taken here. A navigation action does not say which frame it is for,
// and the guard is for the top frame only (the site's own frames may show other sites). So a
// navigation the guard does not allow is let through: the web process stops the top frame's request
// before it is sent, and the response, which does say, stops anything that got past. Until the
// module has said hello nothing stops it there, so no such navigation goes, whichever frame it is
// for. Schemes that have no response of their own are judged at once.
bool MainWindow::navigate(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (!spec_.navigation)
        return false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            return false;
        char const* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
        std::string const target = uri != nullptr ? uri : "";
        NavigationDecision const verdict = spec_.navigation(target);
        if (verdict == NavigationDecision::Load)
            return false;
        webkit_policy_decision_ignore(decision);
        if (verdict == NavigationDecision::OpenOutside)
            open_outside(target);
        return true;
    }

    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    std::string const target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationDecision const verdict = spec_.navigation(target);

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // There is only one window: a site page asked for in a new one opens in it.
        webkit_policy_decision_ignore(decision);
        if (verdict == NavigationDecision::Load)
            webkit_web_view_load_uri(view_, target.c_str());
        else if (verdict == NavigationDecision::OpenOutside)
            open_outside(target);
        return true;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || verdict == NavigationDecision::Load)
        return false;

    std::string_view const scheme = std::string_view{target}.substr(0, target.find(':'));
    bool const has_response = scheme == "http" || scheme == "https" || scheme == "about" ||
                              scheme == "data" || scheme == "blob" || scheme == "file";
    if (has_response) {
        if (module_ready_)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return true;
    }
    webkit_policy_decision_ignore(decision);
    if (verdict == NavigationDecision::OpenOutside)
        open_outside(target);
    return true;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && self->spec_.page_replaced)
        self->spec_.page_replaced();
}

gboolean MainWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    return static_cast<MainWindow*>(data)->take_key(*event) ? TRUE : FALSE;
}

// The window's own keys come before the page's; every other key is the page's.
bool MainWindow::take_key(GdkEventKey const& event) {
    auto const modifiers = GdkModifierType(event.state & gtk_accelerator_get_default_mod_mask());
    bool const plain = modifiers == 0;
    bool const control = modifiers == GDK_CONTROL_MASK;
    bool const control_shift = modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    guint const key = gdk_keyval_to_lower(event.keyval);
    double const zoom = webkit_web_view_get_zoom_level(view_);

    if ((plain && key == GDK_KEY_F5) || (control && key == GDK_KEY_r))
        webkit_web_view_reload(view_);
    else if (control_shift && key == GDK_KEY_r)
        webkit_web_view_reload_bypass_cache(view_);
    else if (control && key == GDK_KEY_q) {
        if (spec_.quit)
            spec_.quit();
    } else if (control && key == GDK_KEY_w)
        gtk_window_close(window_);
    // "+" is a shifted key on many layouts, and "=" beside it is taken for it as browsers do.
    else if ((control || control_shift) &&
             (key == GDK_KEY_plus || key == GDK_KEY_equal || key == GDK_KEY_KP_Add))
        zoom_to(zoom + ZoomStep);
    else if (control && (key == GDK_KEY_minus || key == GDK_KEY_KP_Subtract))
        zoom_to(zoom - ZoomStep);
    else if (control && (key == GDK_KEY_0 || key == GDK_KEY_KP_0 || key == GDK_KEY_KP_Insert))
        zoom_to(1.0);
    else if (plain && key == GDK_KEY_F11) {
        if ((state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0)
            gtk_window_unfullscreen(window_);
        else
            gtk_window_fullscreen(window_);
    } else if (VARNELLO_WEB_INSPECTOR &&
               ((plain && key == GDK_KEY_F12) || (control_shift && key == GDK_KEY_i)))
        webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
    else
        return false;
    return true;
}

void MainWindow::zoom_to(double zoom) {
    // Whole steps, so that going up and down again lands where it started.
    zoom = std::clamp(std::round(zoom * 10) / 10, MinZoom, MaxZoom);
    webkit_web_view_set_zoom_level(view_, zoom);
    if (spec_.keep_zoom)
        spec_.keep_zoom(zoom);
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<MainWindow*>(data)->state_ = event->new_window_state;
    return FALSE;
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if ((self->state_ & NotNormal) != 0)
        return FALSE;
    gtk_window_get_size(self->window_, &self->normal_.width, &self->normal_.height);
    if (has_places(self->window_)) {
        int x = 0;
        int y = 0;
        gtk_window_get_position(self->window_, &x, &y);
        self->normal_.x = x;
        self->normal_.y = y;
    } else {
        self->normal_.x.reset();
        self->normal_.y.reset();
    }
    return FALSE;
}

void MainWindow::keep_place() {
    if (!spec_.keep_place)
        return;
    WindowPlace place = normal_;
    place.maximised = (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    spec_.keep_place(place);
}

void MainWindow::open_outside(std::string const& target) {
    g_app_info_launch_default_for_uri(target.c_str(), nullptr, nullptr);
}

} // namespace varnello::platform::gtk
