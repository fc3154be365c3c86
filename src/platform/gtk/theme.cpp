/*
 * Reads two GTK settings and calls the theme dark if either points that way; without default
 * settings, as when there is no display, the answer is false.
 */
#include "platform/gtk/theme.hpp"

#include "platform/gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <string_view>

namespace varnello::platform::gtk {

bool theme_is_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr)
        return false;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
                 nullptr);
    // g_object_get returns a copy of the name; this frees it after the view below is done with it.
    GCharPtr owned{name};
    std::string_view const theme = name != nullptr ? name : "";
    // Matches endings such as Adwaita-dark and Adwaita:dark.
    return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
}

} // namespace varnello::platform::gtk
