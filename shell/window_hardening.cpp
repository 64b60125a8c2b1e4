// What keeps a web page's faults and extras away from the user's account: the web processes run
// in WebKit's bubblewrap sandbox (a decoder fault reached through an image in a reply then acts
// inside an empty, namespaced view of the system), and the default context menu (open in a new
// window, download, inspect) is off.
#include "libs/log/backend_log.h"
#include "shell/window_transport_impl.h"

namespace avno::shell {

void sandbox_web_processes(WebKitWebContext* context) {
  // Only takes effect before the first web process starts, so right after the context is made.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  log::write_backend_log("Window", std::string("web process sandbox enabled=") +
                                       (webkit_web_context_get_sandbox_enabled(context) ? "true" : "false"));
}

void turn_off_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
                     return TRUE;  // handled: no menu
                   }),
                   nullptr);
}

}  // namespace avno::shell
