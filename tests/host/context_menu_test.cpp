// The view's context menu: the engine's menus, as built for the page and for the symbol box, filtered.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "host/context_menu.hpp"

namespace vantrel::host {
namespace {

// menu_of builds a separator item for this value, and actions_of reports any separator as it, so
// separators compare like other entries.
constexpr auto SEP = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;  // a separator, in the tables below
// menu_of makes an item backed by a GAction for this value. The filter drops such items, as the
// third case shows.
constexpr auto CUSTOM = WEBKIT_CONTEXT_MENU_ACTION_CUSTOM;  // an item of the page's or a plug-in's own

// Builds a fresh menu in the listed order. The caller releases it with g_object_unref.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : actions) {
    WebKitContextMenuItem* item = nullptr;
    if (action == SEP) {
      item = webkit_context_menu_item_new_separator();
    } else if (action == CUSTOM) {
      GSimpleAction* own = g_simple_action_new("own", nullptr);
      item = webkit_context_menu_item_new_from_gaction(G_ACTION(own), "Own", nullptr);
      // The local reference to the action is dropped once the item has been built from it.
      g_object_unref(own);
    } else {
      item = webkit_context_menu_item_new_from_stock_action(action);
    }
    webkit_context_menu_append(menu, item);
  }
  return menu;
}

// Reads back the menu in order, as stock actions with separators as SEP, so a filtered menu
// compares with one vector.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    out.push_back(
        webkit_context_menu_item_is_separator(item) ? SEP : webkit_context_menu_item_get_stock_action(item));
  }
  return out;
}

// The editing items (cut, copy, paste, paste as plain text, delete, select all, emoji, unicode and
// input methods) are kept. Navigation, the inspector, link items and custom items go, and the
// separators are then tidied.
TEST(HostContextMenu, OnlyEditingItemsAreKept) {
  using A = WebKitContextMenuAction;
  struct Case {
    const char* name;
    std::vector<A> menu;
    std::vector<A> kept;
  };
  // Third case traced: dropping items leaves SEP SEP COPY SEP SEP SEP PASTE_AS_PLAIN_TEXT SEP.
  // Trimming the ends and collapsing each run to one separator leaves COPY SEP
  // PASTE_AS_PLAIN_TEXT.
  const Case cases[] = {
      {"the page's navigation",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
      {"the symbol box's editing, with the inspector",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, SEP, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, SEP,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, SEP, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, SEP, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, SEP,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS}},
      {"separators at the ends and side by side once their items are gone",
       {SEP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, SEP, WEBKIT_CONTEXT_MENU_ACTION_COPY, SEP, CUSTOM, SEP,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, SEP,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, SEP, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT}},
      {"separators only", {SEP, SEP}, {}},
      {"nothing", {}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    WebKitContextMenu* menu = menu_of(tc.menu);
    // The return value is true exactly when at least one item survives, as an empty menu or one of
    // separators alone yields false.
    EXPECT_EQ(keep_editing_items(menu), !tc.kept.empty());
    EXPECT_EQ(actions_of(menu), tc.kept);
    g_object_unref(menu);
  }
}

// Where the right-click lands decides: an editable field shows its editing items (FALSE: the engine shows
// the menu as left), anywhere else there is no menu at all (TRUE: the engine shows none).
TEST(HostContextMenu, OnlyAnEditableFieldHasAMenu) {
  struct Case {
    const char* name;
    unsigned context;
    std::vector<WebKitContextMenuAction> menu;
    std::optional<std::vector<WebKitContextMenuAction>> shown;
  };
  // Only the EDITABLE flag opens a menu. Selected text elsewhere gets none, and so does an
  // editable field whose menu has nothing to keep.
  const Case cases[] = {
      {"the ladder",
       WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT,
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       std::nullopt},
      {"selected text outside a field",
       WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION,
       {WEBKIT_CONTEXT_MENU_ACTION_COPY},
       std::nullopt},
      {"the symbol box",
       WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE,
       {WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       std::vector{WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
      {"an editable field with nothing to edit",
       WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE,
       {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD},
       std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    WebKitContextMenu* menu = menu_of(tc.menu);
    // The hit test result is built with only the context flags these cases vary.
    auto* hit =
        WEBKIT_HIT_TEST_RESULT(g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context", tc.context, nullptr));
    // The view, event and user data are null; the handler runs without them here.
    const gboolean handled = on_context_menu(nullptr, menu, nullptr, hit, nullptr);
    EXPECT_EQ(handled, tc.shown ? FALSE : TRUE);
    if (tc.shown) {
      // The menu is also filtered in place, so the one shown keeps only its editing items.
      EXPECT_EQ(actions_of(menu), *tc.shown);
    }
    g_object_unref(hit);
    g_object_unref(menu);
  }
}

}  // namespace
}  // namespace vantrel::host
