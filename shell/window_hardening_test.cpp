// The window's context menu as WebKit builds it for a link, an image, the page, a text field and
// a misspelled word: what is left offers only editing and copying.
#include <gtest/gtest.h>

#include "shell/window_transport_impl.h"

namespace avno::shell {
namespace {

// keep_editing_items lets this action through in its first pass and judges separators by position
// later. actions_of reports a separator as the same value, so the offered and the kept lists can
// both use this name.
constexpr WebKitContextMenuAction kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// A menu of these items; a separator where kSeparator stands.
WebKitContextMenu* menu_of(std::initializer_list<WebKitContextMenuAction> actions) {
  // The caller owns the returned menu; the tests release their top-level menu with g_object_unref.
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : actions) {
    webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                          : webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

// Flattens one level of the menu into stock actions in display order, so a plain vector comparison
// checks content, order and separators together. Submenus are not entered: an item that has one
// shows up only as its own action, and its submenu needs a call of its own.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    out.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
  }
  return out;
}

TEST(ContextMenuTest, OnlyEditingAndCopyingItemsStay) {
  // The elements behind `offered` live as long as `cases`, because the array is initialised
  // directly from braces; building a Case elsewhere and copying it in would leave the list
  // dangling.
  struct Case {
    const char* what;
    std::initializer_list<WebKitContextMenuAction> offered;
    std::vector<WebKitContextMenuAction> kept;
  };
  // The cases differ in what happens to separators. For the link, the open and download items and
  // the inspect item go, which leaves copy-link, separator, copy, separator, and the last
  // separator is then trimmed. For the page, only the two separators survive the first pass; with
  // no item kept before them both are dropped, so the menu ends empty. The misspelled word loses
  // nothing, which shows that separators between kept items stay.
  const Case cases[] = {
      {"a link in selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"an image in selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD}},
      {"the page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"a media element",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD}},
      {"a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE}},
      {"a misspelled word",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT}},
  };
  for (const Case& c : cases) {
    WebKitContextMenu* menu = menu_of(c.offered);
    keep_editing_items(menu);
    // EXPECT rather than ASSERT: a failing case is reported by its `what` text, the menu is still
    // released and the remaining cases run.
    EXPECT_EQ(actions_of(menu), c.kept) << c.what;
    g_object_unref(menu);
  }
}

// Covers the recursion: a submenu is filtered before its parent item is judged, and the parent
// stays only if its own action is allowed and the submenu still has items.
TEST(ContextMenuTest, SubmenusKeepTheirEditingItemsAndVanishWithoutThem) {
  WebKitContextMenu* menu = menu_of({WEBKIT_CONTEXT_MENU_ACTION_COPY});
  // Allowed parent with a mixed submenu: open-link goes and unicode stays, so one item is left and
  // the parent is kept.
  auto* mixed = webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS);
  webkit_context_menu_item_set_submenu(
      mixed, menu_of({WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_UNICODE}));
  webkit_context_menu_append(menu, mixed);
  // The font menu action is itself on the allowed list, so only the emptied submenu, whose single
  // item is reload, can make this item go.
  auto* navigating = webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU);
  webkit_context_menu_item_set_submenu(navigating, menu_of({WEBKIT_CONTEXT_MENU_ACTION_RELOAD}));
  webkit_context_menu_append(menu, navigating);
  // Items an application or a later WebKit adds are unknown, so they go.
  GSimpleAction* custom = g_simple_action_new("custom", nullptr);
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(custom), "Custom", nullptr));
  keep_editing_items(menu);
  using Actions = std::vector<WebKitContextMenuAction>;
  // Of the four items appended, copy and the input methods item remain.
  EXPECT_EQ(actions_of(menu), (Actions{WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS}));
  // The kept item still belongs to the menu, so `mixed` can be read here, but only before the menu
  // is released. `navigating` has been removed by now and must not be used.
  EXPECT_EQ(actions_of(webkit_context_menu_item_get_submenu(mixed)), Actions{WEBKIT_CONTEXT_MENU_ACTION_UNICODE});
  g_object_unref(menu);
  // g_simple_action_new gave this test its own reference, separate from the menu's, so it is
  // dropped separately.
  g_object_unref(custom);
}

}  // namespace
}  // namespace avno::shell
