#include "platform/gtk/indicator_tray.hpp"

#include "core/this_run.hpp"
#include "platform/gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

namespace varnello::platform::gtk {

namespace {

using Select = std::function<void(std::string const&)>;

constexpr char const* IconName = "varnello-tray";

// The image file the indicator reads, removed with the tray, and its folder with it once nothing else
// of the program's is left there: the runtime folder keeps nothing of a program that has ended.
class IconFile {
public:
    explicit IconFile(std::filesystem::path file) : file_{std::move(file)} {}
    ~IconFile() {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
        std::filesystem::remove(file_.parent_path(), ignored); // only when empty
    }
    IconFile(IconFile&& other) noexcept : file_{std::exchange(other.file_, {})} {}
    IconFile(IconFile const&) = delete;
    IconFile& operator=(IconFile const&) = delete;
    IconFile& operator=(IconFile&&) = delete;

    std::filesystem::path folder() const { return file_.parent_path(); }

private:
    std::filesystem::path file_;
};

// The indicator takes icons by name from a folder, so the embedded image is written there first.
core::Result<IconFile> write_icon(std::string const& png) {
    GObjectPtr<GdkPixbufLoader> loader{gdk_pixbuf_loader_new_with_type("png", nullptr)};
    bool const readable = loader &&
                          gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<guchar const*>(png.data()),
                                                  png.size(), nullptr) &&
                          gdk_pixbuf_loader_close(loader.get(), nullptr) &&
                          gdk_pixbuf_loader_get_pixbuf(loader.get()) != nullptr;
    if (!readable)
        return core::Unexpected(core::Error::failed("tray icon"));

    std::filesystem::path const folder =
        std::filesystem::path{g_get_user_runtime_dir()} / std::string{core::app_identifier()};
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return core::Unexpected(core::Error::failed("tray icon"));
    std::filesystem::path const file = folder / (std::string{IconName} + ".png");
    if (!g_file_set_contents(file.c_str(), png.data(), static_cast<gssize>(png.size()), nullptr))
        return core::Unexpected(core::Error::failed("tray icon"));
    return IconFile{file};
}

// What a menu item's signal carries: its id and the tray's choice handler, which may be gone.
struct ItemData {
    std::string id;
    std::weak_ptr<Select> select;
};

void on_activate(GtkMenuItem*, gpointer data) {
    auto const& item = *static_cast<ItemData*>(data);
    if (auto select = item.select.lock())
        (*select)(item.id);
}

class IndicatorTray final : public TrayIcon, public std::enable_shared_from_this<IndicatorTray> {
public:
    IndicatorTray(Host& host, IconFile icon, AppIndicator* indicator, Select select)
        : host_{host}, icon_{std::move(icon)}, indicator_{indicator}, select_{std::make_shared<Select>(
                                                                          std::move(select))} {}

    void set_tooltip(std::string text) override {
        // The indicator has no tooltip of its own; desktops show its title there.
        on_main([text = std::move(text)](IndicatorTray& tray) {
            app_indicator_set_title(tray.indicator_.get(), text.c_str());
        });
    }

    void set_title(std::optional<std::string> text) override {
        on_main([text = std::move(text)](IndicatorTray& tray) {
            char const* label = text ? text->c_str() : nullptr;
            app_indicator_set_label(tray.indicator_.get(), label, label);
        });
    }

    void set_menu(std::vector<MenuItem> items) override {
        on_main([items = std::move(items)](IndicatorTray& tray) { tray.put_menu(items); });
    }

    // Main thread.
    void put_menu(std::vector<MenuItem> const& items) {
        GtkMenu* menu = GTK_MENU(gtk_menu_new());
        g_object_ref_sink(menu);
        for (MenuItem const& item : items) {
            GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
            g_signal_connect_data(
                entry, "activate", G_CALLBACK(on_activate), new ItemData{item.id, select_},
                [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags{});
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        gtk_widget_show_all(GTK_WIDGET(menu));
        app_indicator_set_menu(indicator_.get(), menu);
        if (menu_)
            gtk_widget_destroy(GTK_WIDGET(menu_.get()));
        menu_.reset(menu);
    }

private:
    template<typename F>
    void on_main(F change) {
        host_.post_to_main([weak = weak_from_this(), change = std::move(change)] {
            if (auto tray = weak.lock())
                change(*tray);
        });
    }

    Host& host_;
    IconFile icon_; // outlives the indicator that shows it
    GObjectPtr<AppIndicator> indicator_;
    GObjectPtr<GtkMenu> menu_;
    std::shared_ptr<Select> select_; // items hold it weakly, so no choice arrives after the tray is gone
};

} // namespace

core::Result<std::shared_ptr<TrayIcon>> make_indicator_tray(Host& host, TraySpec spec) {
    IconFile icon = TRY(write_icon(spec.png_bytes));
    std::string const folder = icon.folder().string();
    AppIndicator* indicator = app_indicator_new_with_path(
        spec.id.c_str(), IconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    if (indicator == nullptr)
        return core::Unexpected(core::Error::failed("tray icon"));
    auto tray = std::make_shared<IndicatorTray>(host, std::move(icon), indicator, std::move(spec.on_select));
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    tray->put_menu(spec.menu);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

} // namespace varnello::platform::gtk
