// The window's own keys. A browser reloads its page on F5 and Ctrl+R; this window has no address
// bar, menu or button that could, and the page asks to be refreshed where only a reload mends it
// (a keyring unlocked after the start, a chat store that could not be opened).
//
// The web view hands keys to its web process one at a time, each once the one before it is
// handled: keys typed just before F5 may still wait in the view when the window sees F5. So the
// key goes to the page behind them, and only once WebKit gives it back unhandled (no page takes
// it) is the page asked to reload: by then its draft holds every key typed before.
#include <algorithm>
#include <cstddef>

#include "libs/log/backend_log.h"
#include "shell/window_transport_impl.h"

namespace avno::shell {
namespace {

// The chat page, while it listens, reloads itself once it has kept what it holds (a reply being
// written is stored as Stop stores it), or asks first over what it cannot keep; any other page, or
// one that does not answer, is reloaded here.
constexpr const char* kAskPageToReload =
    "window.__avnoEmit ? window.__avnoEmit(\"page-reload-asked\", 0, null) === true : false";

constexpr std::size_t kReloadKeysFollowed = 16;

void on_reload_answer(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
  const bool taken = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  if (taken) return;
  log::write_backend_log("Window", "page reloaded by the window");
  webkit_web_view_reload(view);
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* native = static_cast<NativeWindow*>(data);
  if (native->view == nullptr ||
      !is_reload_key(event->keyval, static_cast<GdkModifierType>(event->state)))
    return FALSE;
  // A second reload key (F5 pressed twice, or held) may reach the view before WebKit gives the
  // first back: each one handed on is followed until it comes back. WebKit gives keys back in the
  // order they came, so those before the one given back were taken by the page.
  auto& handed = native->reload_keys_at_page;
  const auto back = std::find(handed.begin(), handed.end(), event->time);
  const bool given_back = back != handed.end();
  if (given_back) handed.erase(handed.begin(), back + 1);
  // Keys reach the page only through the focused view; without its focus none are on their way,
  // and the page is asked at once.
  if (!given_back && gtk_window_get_focus(GTK_WINDOW(widget)) == GTK_WIDGET(native->view)) {
    // A page that takes every reload key gives none back: only the latest few are followed.
    if (handed.size() == kReloadKeysFollowed) handed.erase(handed.begin());
    handed.push_back(event->time);
    return FALSE;
  }
  log::write_backend_log("Window", "page reloaded from the keyboard window=" + native->label);
  webkit_web_view_evaluate_javascript(native->view, kAskPageToReload, -1, nullptr, nullptr, nullptr,
                                      on_reload_answer, nullptr);
  // A key given back goes on to the view once more, which passes it up and takes the keys after
  // it for the page again.
  return given_back ? FALSE : TRUE;
}

}  // namespace

bool is_reload_key(guint keyval, GdkModifierType state) {
  // Num Lock, Caps Lock and the like are no modifiers of a shortcut.
  const auto modifiers = state & gtk_accelerator_get_default_mod_mask();
  if (keyval == GDK_KEY_F5) return modifiers == 0;
  return modifiers == GDK_CONTROL_MASK && gdk_keyval_to_lower(keyval) == GDK_KEY_r;
}

void connect_reload_keys(NativeWindow& window) {
  // On the window, before the view: it sees the key first, and again when WebKit gives it back.
  g_signal_connect(window.window, "key-press-event", G_CALLBACK(on_key_press), &window);
}

}  // namespace avno::shell
