// Inside the window transport: the per-window GTK objects and the pieces the scheme handler
// and the drop handling share. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/window_transport.h"

namespace avno::shell {

struct NativeWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Drag state: paths of the drag in progress, and whether "enter" was sent.
  std::vector<std::string> drag_paths;
  bool drag_entered = false;
  bool drag_dropping = false;
  guint pending_leave = 0;
  // A stop of the page's microphone capture was asked for and has not yet taken effect.
  bool microphone_stopping = false;
  // The times of the reload keys handed to the page, oldest first, until WebKit gives each back
  // unhandled (or one after it, which it gives back in order).
  std::vector<guint32> reload_keys_at_page;
};

struct BodyRead;  // a call whose body is being read (window_scheme.cpp)

// Whether the transport still stands. A body parsed on the task pool may end after the program
// closed its window and dropped the transport: the parse then hands its call to no one.
struct TransportLifetime {
  std::mutex mutex;
  bool alive = true;  // guarded by mutex; set false on the main thread as the transport goes
};

struct WindowTransport::Impl {
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Ends the lifetime and drops the calls not yet handed on (window_scheme.cpp).
  ~Impl();

  App* app = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::map<std::string, std::unique_ptr<NativeWindow>> windows;  // by label
  std::uint64_t event_seq = 0;
  bool page_ready_logged = false;
  WindowTransport::Options options;
  // Calls in the order they arrived; each is dispatched once its body and every earlier one's
  // are read (and parsed), so reading and parsing bodies asynchronously never reorders calls.
  std::deque<BodyRead*> pending_calls;
  // The bodies of `pending_calls` and of the calls handed on that are not yet answered.
  PendingBodies pending_bodies;
  std::shared_ptr<TransportLifetime> lifetime = std::make_shared<TransportLifetime>();

  void create_window(const WindowConfig& config);
  NativeWindow* find_by_view(WebKitWebView* view);
  void emit_to_pages(const std::string& event, const std::string& payload_json);
};

// The custom scheme's request handler (window_scheme.cpp).
void register_app_scheme(WindowTransport::Impl& impl);
// Queues a JSON call whose body has been read in full and counted in `share`, as the scheme
// handler does once a body's last byte has arrived; a large body is parsed on the task pool.
// `request` may be null only in tests, where nothing is answered.
void queue_complete_call(WindowTransport::Impl& impl, WebKitURISchemeRequest* request, Invocation call,
                         std::vector<std::uint8_t> body, PendingBodies::Share share);
// The web context, with the page's own data and cache in the private folders (window_storage.cpp).
WebKitWebContext* make_web_context(const PathService& paths);
// The folder WebKit is to keep `what` ("data", "cache") in: "webkit" inside `ours`, made private.
// `legacy`, WebKit's default folder of earlier versions, is moved there when that is not there
// yet, or removed when it is; a folder that holds anything but WebKit's entries, or that is `ours`,
// inside it or above it, is left alone. When the move fails, the answer is `legacy` itself, made
// private, so that nothing of it is lost and the next start tries again. Each step is logged.
std::filesystem::path web_view_storage_folder(const std::filesystem::path& legacy, const std::filesystem::path& ours,
                                              std::string_view what);
// Rewrites each local-storage file in `folder` with only its live rows (free pages zeroed, the
// journal emptied); a file that cannot be opened as a database is logged and left alone.
void compact_local_storage(const std::filesystem::path& folder);
// The web processes' sandbox and the view's context menu (window_hardening.cpp).
void sandbox_web_processes(WebKitWebContext* context);
void limit_context_menu(WebKitWebView* view);
// Takes every item out of `menu` (and its submenus) that does more than edit or copy.
void keep_editing_items(WebKitContextMenu* menu);
// F5 and Ctrl+R reload the window's page (window_keys.cpp).
bool is_reload_key(guint keyval, GdkModifierType state);
void connect_reload_keys(NativeWindow& window);
// Drag and drop of files onto a web view (window_drop.cpp).
void connect_file_drop(WindowTransport::Impl& impl, NativeWindow& window);

}  // namespace avno::shell
