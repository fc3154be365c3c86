#pragma once

#include "core/error.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::platform {

// The window's colour scheme; none means "follow the system".
enum class WindowTheme { Light, Dark };

// "light" and "dark" fix the theme; any other text follows the system.
std::optional<WindowTheme> theme_of(std::string_view name);

struct MenuItem {
    std::string id;
    std::string text;
};

// The tray icon once built. Changes are carried out on the main thread by the backend.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual void set_tooltip(std::string text) = 0;
    // Text beside the icon, on desktops that show one; none clears it.
    virtual void set_title(std::optional<std::string> text) = 0;
    virtual void set_menu(std::vector<MenuItem> items) = 0;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<MenuItem> menu;
    std::string png_bytes;                             // icon image
    std::function<void(std::string const&)> on_select; // called on the main thread with a menu item id
};

struct SaveDialogRequest {
    std::string folder;         // where the dialog starts
    std::string suggested_name; // file name offered to the user
};

// A chosen path, or nothing when the user cancelled. A backend that drops the callback without
// calling it means the dialog went away without an answer.
using SaveDialogAnswer = std::function<void(std::optional<std::string>)>;

// What the subsystems ask of the desktop: the main window, the tray, dialogs and the process.
// Every method may be called from any thread; the backend moves work to the main thread itself.
class Host {
public:
    virtual ~Host() = default;

    // Sends a named event with a JSON payload text to the page of the main window.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    virtual void show_main_window() = 0;
    // Points the main window's web view at a URL (the caller has checked it).
    virtual void load_in_main_window(std::string url) = 0;
    virtual void set_theme(std::optional<WindowTheme> theme) = 0;
    virtual core::Result<std::shared_ptr<TrayIcon>> make_tray(TraySpec spec) = 0;
    virtual void save_dialog(SaveDialogRequest request, SaveDialogAnswer answer) = 0;
    // Hands a URI to the desktop's default handler.
    virtual core::Result<void> open_uri(std::string const& uri) = 0;
    // Shows a file selected in the file manager.
    virtual core::Result<void> reveal(std::string const& path) = 0;
    // Opens the desktop's settings where the user picks default applications.
    virtual core::Result<void> open_default_apps_settings();
    virtual void exit(int code) = 0;
    // Trusts one certificate (PEM) for TLS connections to `host` from the main window's web view only;
    // the media server's per-run certificate for 127.0.0.1 comes this way. A host without a web view
    // has nothing to trust it with.
    virtual void trust_certificate(std::string const& /*host*/, std::string const& /*pem*/) {}
    virtual void restart() = 0;
    // The one way to run code on the main thread.
    virtual void post_to_main(std::function<void()> job) = 0;
};

} // namespace varnello::platform
