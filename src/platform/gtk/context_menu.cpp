/*
 * Rebuilds the engine's context menu in place just before it is shown. The handler collects the
 * entries that pass a fixed list of stock actions, empties the menu, puts the collected ones back
 * in their old order and ends with Reload. Entries outside the list, custom ones included, are
 * dropped.
 */
#include "platform/gtk/context_menu.hpp"

#include "platform/gtk/gobject_ptr.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace varnello::platform::gtk {

namespace {

constexpr std::array Kept{
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
};

bool is_separator(WebKitContextMenuItem* item) {
    return webkit_context_menu_item_is_separator(item) != FALSE;
}

bool kept(WebKitContextMenuItem* item) {
    return is_separator(item) ||
           std::ranges::find(Kept, webkit_context_menu_item_get_stock_action(item)) != Kept.end();
}

void add_separator(WebKitContextMenu* menu) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
}

} // namespace

gboolean keep_application_items(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                gpointer) {
    // Each entry is held by a reference of its own, since emptying the menu drops the menu's
    // references and frees the list being walked here. For example Back, separator, Copy,
    // separator, Inspect becomes Copy, separator, Inspect, separator, Reload: the first separator
    // goes because nothing was kept before it.
    std::vector<GObjectPtr<WebKitContextMenuItem>> items;
    for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; entry = entry->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
        // A separator only between two groups that stay.
        if (!kept(item) || (is_separator(item) && (items.empty() || is_separator(items.back().get()))))
            continue;
        items.push_back(take_ref(item));
    }
    webkit_context_menu_remove_all(menu);
    for (auto const& item : items)
        webkit_context_menu_append(menu, item.get());
    // A separator left at the end already divides Reload from the rest, and an empty menu needs
    // none.
    if (!items.empty() && !is_separator(items.back().get()))
        add_separator(menu);
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
    // FALSE lets the engine show the changed menu; TRUE would suppress it.
    return FALSE;
}

} // namespace varnello::platform::gtk
