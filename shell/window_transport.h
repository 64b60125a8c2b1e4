// The window transport: a GTK 3 window per configured window, each holding a WebKitGTK web
// view. The application's own origin "avno://localhost/" is served from the compiled-in asset
// table through a custom scheme that also carries the pages' calls (POST /__ipc/<name>);
// events reach the page by script evaluation queued on the GTK main loop; navigation away
// from the own origin opens externally instead; dropped files reach the page with their paths.
// Threads: GTK objects are touched on the main (event-loop) thread only; `emit`, `window_op`,
// `show_dialog` and `open_external` may be called from any thread and hop onto it.
#pragma once

#include <memory>

#include "shell/app.h"
#include "shell/call_bodies.h"

namespace avno::shell {

inline constexpr std::string_view kAppScheme = "avno";
// The program's name for GTK and WebKit (the window's class; the folders WebKit used by default
// before the private ones), set before GTK starts: the name the program was started under, a link's
// or an empty one, chooses nothing.
inline constexpr const char* kProgramName = "avno";
inline constexpr std::string_view kAppOrigin = "avno://localhost";

class WindowTransport : public Transport {
 public:
  struct Options {
    bool page_console = false;  // the page's console on standard output, for diagnosing the window
  };
  // A transport when a display can be opened, else null.
  static std::unique_ptr<WindowTransport> create_if_display(Options options);
  ~WindowTransport() override;

  bool runs_on_glib() const override { return true; }
  void start(App& app) override;
  std::expected<void, std::string> window_op(const std::string& label, WindowOp op) override;
  void emit(std::string_view event, std::string_view payload_json) override;
  void show_dialog(const DialogRequest& request, DialogDone done) override;
  std::expected<void, std::string> open_external(const std::string& target, bool is_path) override;

  struct Impl;

 private:
  WindowTransport();
  std::unique_ptr<Impl> impl_;
};

// Whether `uri` lies in the application's own origin ("avno://localhost/…").
bool is_own_origin_uri(std::string_view uri);

// Whether a call may run: the view shows our own origin (`page_uri`) and the request states
// where it comes from. WebKit sends no Origin header on our pages' own same-origin calls of the
// custom scheme, so a call states our origin either in Origin, or, without Origin, by a Referer
// that is one of our pages (WebKit sets it; a page cannot name another origin there). A call
// stating neither is refused, as is any other Origin ("null" from a sandboxed frame).
bool call_origin_allowed(const char* page_uri, const char* origin, const char* referer);
// A page's request for capture devices, as the web view reports it.
struct MediaRequest {
  std::string_view page_uri;
  bool audio = false;
  bool video = false;
  bool display = false;
};

// Whether the request may go to the application's hook at all: the microphone alone, asked for
// by a page of the application's own origin. Everything else (a camera, the screen, another
// origin) is refused outright.
bool is_microphone_only_request(const MediaRequest& request);

// The local paths of a text/uri-list (file: addresses only; comment lines skipped).
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// The content-security policy of the pages.
std::string page_content_security_policy();

}  // namespace avno::shell
