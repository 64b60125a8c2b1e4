// What keeps a web page's faults and extras away from the user's account: the web processes run
// in WebKit's bubblewrap sandbox (a decoder fault reached through an image in a reply then acts
// inside an empty, namespaced view of the system), and the context menu, where the page lets it
// open (text fields, editable content, selected text), offers only editing and copying.
#include "libs/log/backend_log.h"
#include "shell/window_transport_impl.h"

namespace avno::shell {
namespace {

// Editing and copying the text or the address under the pointer. Everything else (open, open in
// a new window, download, back, forward, stop, reload, inspect, media controls, items WebKit
// may add later) loads, shows or saves something outside the page's own flow.
bool edits_or_copies(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
      return true;
    default:
      return false;
  }
}

bool is_separator(WebKitContextMenuItem* item) { return webkit_context_menu_item_is_separator(item) != FALSE; }

}  // namespace

void sandbox_web_processes(WebKitWebContext* context) {
  // Only takes effect before the first web process starts, so right after the context is made.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  log::write_backend_log("Window", std::string("web process sandbox enabled=") +
                                       (webkit_web_context_get_sandbox_enabled(context) ? "true" : "false"));
}

void keep_editing_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item);
    if (submenu != nullptr) keep_editing_items(submenu);
    const bool keep = edits_or_copies(webkit_context_menu_item_get_stock_action(item)) &&
                      (submenu == nullptr || webkit_context_menu_get_n_items(submenu) > 0);
    if (!keep) dropped.push_back(item);
  }
  for (auto* item : dropped) webkit_context_menu_remove(menu, item);
  // No separator at either end or next to another one.
  dropped.clear();
  WebKitContextMenuItem* previous = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (is_separator(item) && (previous == nullptr || is_separator(previous))) {
      dropped.push_back(item);
    } else {
      previous = item;
    }
  }
  for (auto* item : dropped) webkit_context_menu_remove(menu, item);
  if (const guint n = webkit_context_menu_get_n_items(menu); n > 0) {
    if (auto* last = webkit_context_menu_get_item_at_position(menu, n - 1); is_separator(last)) {
      webkit_context_menu_remove(menu, last);
    }
  }
}

void limit_context_menu(WebKitWebView* view) {
  // WebKit asks only when the page let the menu open; what is left of its items is shown, and
  // nothing when nothing is left.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean {
                     keep_editing_items(menu);
                     const guint n = webkit_context_menu_get_n_items(menu);
                     log::write_backend_log("Window", "context menu items=" + std::to_string(n));
                     return n == 0 ? TRUE : FALSE;
                   }),
                   nullptr);
}

}  // namespace avno::shell
