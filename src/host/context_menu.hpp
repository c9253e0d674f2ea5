#pragma once
// The view's context menu. The page has no navigation, so the engine's Back, Forward, Stop and Reload
// have no place on it (a reload would empty the tape): the symbol box keeps its editing items, and the
// rest of the page has no menu.
#include <webkit2/webkit2.h>

namespace vantrel::host {

// Leaves only menu's editing items, with the separators between them; false when none is left.
bool keep_editing_items(WebKitContextMenu* menu);

// The view's "context-menu" handler: TRUE (no menu) outside an editable field, or when no editing item
// is left.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer);

}  // namespace vantrel::host
