// The window's own keys. A browser reloads its page on F5 and Ctrl+R; this window has no address
// bar, menu or button that could, and the page asks to be refreshed where only a reload mends it
// (a keyring unlocked after the start, a chat store that could not be opened).
#include "libs/log/backend_log.h"
#include "shell/window_transport_impl.h"

namespace avno::shell {

bool is_reload_key(guint keyval, GdkModifierType state) {
  // Num Lock, Caps Lock and the like are no modifiers of a shortcut.
  const auto modifiers = state & gtk_accelerator_get_default_mod_mask();
  if (keyval == GDK_KEY_F5) return modifiers == 0;
  return modifiers == GDK_CONTROL_MASK && gdk_keyval_to_lower(keyval) == GDK_KEY_r;
}

void connect_reload_keys(NativeWindow& window) {
  // On the window, before the view: the page does not see these keys, as in a browser, where a
  // page cannot stop a reload by its keys either.
  g_signal_connect(window.window, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     auto* native = static_cast<NativeWindow*>(data);
                     if (native->view == nullptr ||
                         !is_reload_key(event->keyval, static_cast<GdkModifierType>(event->state)))
                       return FALSE;
                     log::write_backend_log(
                         "Window", "page reloaded from the keyboard window=" + native->label);
                     webkit_web_view_reload(native->view);
                     return TRUE;
                   }),
                   &window);
}

}  // namespace avno::shell
