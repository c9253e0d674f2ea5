/*
 * Trims the view's context menu to its editing actions and shows none outside an editable field.
 * In an editable field, keep_editing_items first removes every item that is neither a separator
 * nor an editing action. It then tidies the separators so that none leads, trails or repeats, and
 * the menu is suppressed when nothing is left.
 */
#include "host/context_menu.hpp"

#include <vector>

namespace vantrel::host {
namespace {

bool is_editing(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return true;
    default:
      return false;
  }
}

// A copy of the menu's list: removing an item changes the menu's own.
std::vector<WebKitContextMenuItem*> items_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
  return items;
}

}  // namespace

bool keep_editing_items(WebKitContextMenu* menu) {
  for (WebKitContextMenuItem* item : items_of(menu)) {
    if (!webkit_context_menu_item_is_separator(item) &&
        !is_editing(webkit_context_menu_item_get_stock_action(item)))
      webkit_context_menu_remove(menu, item);
  }
  // A separator stays only between two items.
  WebKitContextMenuItem* separator = nullptr;
  bool after_item = false;
  // Trace for [sep, Cut, sep, sep, Paste, sep]: the first sep goes because no item precedes it.
  // Cut is kept, the next sep is held, and the one after it goes because a sep is already held.
  // Paste keeps the held sep, and the last sep is held and then removed after the loop, leaving
  // [Cut, sep, Paste].
  for (WebKitContextMenuItem* item : items_of(menu)) {
    if (!webkit_context_menu_item_is_separator(item)) {
      separator = nullptr;
      after_item = true;
    } else if (!after_item || separator) {
      webkit_context_menu_remove(menu, item);
    } else {
      separator = item;
    }
  }
  if (separator) webkit_context_menu_remove(menu, separator);
  return webkit_context_menu_get_n_items(menu) > 0;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  // FALSE lets WebKit show the trimmed menu; TRUE shows no menu.
  return keep_editing_items(menu) ? FALSE : TRUE;
}

}  // namespace vantrel::host
