#include "shell/window_transport.h"

#include <gio/gdesktopappinfo.h>

#include "libs/json/writer.h"
#include "libs/log/backend_log.h"
#include "shell/private_files.h"
#include "shell/window_transport_impl.h"

namespace avno::shell {
namespace {

constexpr char kShellFlagScript[] = "window.__AVNO_SHELL__ = true;";

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `task` on the GTK main loop (now, when already there).
void on_main(std::function<void()> task) {
  if (on_main_thread()) return task();
  auto* boxed = new std::function<void()>(std::move(task));  // owned by the GLib source
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(uri.substr(0, colon));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& impl = *static_cast<WindowTransport::Impl*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_origin_uri(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The view never leaves the application: other addresses go to the desktop, and only those
  // the opener scope allows.
  webkit_policy_decision_ignore(decision);
  if (is_own_origin_uri(target)) return TRUE;
  const Scope* scope = impl.app->config().access ? impl.app->config().access->global_scope("opener") : nullptr;
  if (scope != nullptr && url_in_scope(*scope, target)) {
    auto opened = impl.app->open_external(target, false);
    log::write_backend_log("Window", "navigation away from the application opened externally scheme=" + scheme_of(target) +
                                         (opened ? "" : " error=" + opened.error()));
  } else {
    log::write_backend_log("Window", "navigation away from the application refused scheme=" + scheme_of(target));
  }
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& impl = *static_cast<WindowTransport::Impl*>(data);
  NativeWindow* window = impl.find_by_view(view);
  if (window == nullptr) return;
  if (event == WEBKIT_LOAD_STARTED) impl.app->page_load(window->label, PageLoadPhase::started);
  if (event == WEBKIT_LOAD_FINISHED) {
    impl.app->page_load(window->label, PageLoadPhase::finished);
    const char* uri = webkit_web_view_get_uri(view);
    const std::string text = uri != nullptr ? uri : "";
    log::write_backend_log("Window", "page loaded window=" + window->label + " own_origin=" +
                                         (is_own_origin_uri(text) ? "true" : "false"));
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
  // A load stopped before it ended (a reload pressed again while the page loads, a navigation
  // the view refuses) did not fail: the page that loads next, or the one still shown, reports
  // for itself.
  const bool stopped =
      error != nullptr && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                           g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
  if (stopped) {
    log::write_backend_log("Window", std::string("page load stopped before it ended error=") + error->message);
    return FALSE;
  }
  log::write_backend_log("Window", std::string("page load failed error=") + (error != nullptr ? error->message : "unknown"));
  return FALSE;
}

// The request does not name the frame that asked; WebKit itself refuses a frame of another
// origin before it asks (the window test checks this during a dictation), so what is judged here
// is the view's own page and whether a dictation of its window runs.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto& impl = *static_cast<WindowTransport::Impl*>(data);
  NativeWindow* window = impl.find_by_view(view);
  if (window == nullptr || !WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  const char* uri = webkit_web_view_get_uri(view);
  const MediaRequest asked{uri != nullptr ? uri : "", webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                           webkit_user_media_permission_is_for_video_device(media) != FALSE,
                           webkit_user_media_permission_is_for_display_device(media) != FALSE};
  const std::string what = "window=" + window->label + " own_origin=" + (is_own_origin_uri(asked.page_uri) ? "true" : "false") +
                           " audio=" + (asked.audio ? "true" : "false") + " video=" + (asked.video ? "true" : "false") +
                           " display=" + (asked.display ? "true" : "false");
  if (!is_microphone_only_request(asked)) {
    log::write_backend_log("Window", "media capture refused " + what);
    webkit_permission_request_deny(request);
    return TRUE;
  }
  switch (impl.app->permission_request(window->label, PermissionKind::microphone)) {
    case PermissionAnswer::allow:
      log::write_backend_log("Window", "microphone allowed " + what);
      // A new capture: a stop asked for the last one is over, although WebKit may go from that
      // capture to this one without reporting the end between them.
      window->microphone_stopping = false;
      webkit_permission_request_allow(request);
      return TRUE;
    case PermissionAnswer::deny:
      log::write_backend_log("Window", "microphone refused without an active dictation " + what);
      webkit_permission_request_deny(request);
      return TRUE;
    case PermissionAnswer::default_handling: return FALSE;
  }
  return FALSE;
}

// Ends the page's capture of the microphone, once per capture (WebKit reports the capture's
// state a few times while it winds down).
void stop_microphone(NativeWindow& window, std::string_view why) {
  if (window.view == nullptr || window.microphone_stopping ||
      webkit_web_view_get_microphone_capture_state(window.view) == WEBKIT_MEDIA_CAPTURE_STATE_NONE) {
    return;
  }
  window.microphone_stopping = true;
  log::write_backend_log("Window", "microphone capture stopped " + std::string(why) + " window=" + window.label);
  webkit_web_view_set_microphone_capture_state(window.view, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
}

// WebKit keeps a granted microphone for the page's life, so a later capture never comes to
// on_permission_request: a capture that starts while no dictation of the window runs is stopped.
void on_microphone_capture_state(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto& impl = *static_cast<WindowTransport::Impl*>(data);
  NativeWindow* window = impl.find_by_view(view);
  if (window == nullptr) return;
  if (webkit_web_view_get_microphone_capture_state(view) == WEBKIT_MEDIA_CAPTURE_STATE_NONE) {
    window->microphone_stopping = false;
    return;
  }
  if (impl.app->permission_request(window->label, PermissionKind::microphone) == PermissionAnswer::allow) return;
  stop_microphone(*window, "without an active dictation");
}

// A web process whose audio thread hangs on a sound server that went away cannot capture again
// and would hang at the page's unload: the page is loaded again in a new web process.
void restart_page(NativeWindow& window) {
  if (window.view == nullptr) return;
  const char* uri = webkit_web_view_get_uri(window.view);
  const std::string page = uri != nullptr && is_own_origin_uri(uri) ? uri : std::string(kAppOrigin) + "/";
  log::write_backend_log("Window", "page restarted in a new web process window=" + window.label);
  webkit_web_view_terminate_web_process(window.view);
  webkit_web_view_load_uri(window.view, page.c_str());
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<NativeWindow*>(data);
  window->window = nullptr;
  window->view = nullptr;
}

// After the window is gone the shell learns it (hooks, and exit when it was the last one).
void on_window_gone(GtkWidget*, gpointer data) {
  auto* pair = static_cast<std::pair<App*, std::string>*>(data);
  pair->first->window_destroyed(pair->second);
}

void set_icon(GtkWindow* window, std::span<const std::uint8_t> png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// The pages schedule their start-up work (the model check) for when they are idle; without idle
// callbacks they can only wait out a fixed deadline. This WebKit has them behind a switch.
void offer_idle_callbacks(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "RequestIdleCallback")
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

bool is_own_origin_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

bool call_origin_allowed(const char* page_uri, const char* origin, const char* referer) {
  if (page_uri == nullptr || !is_own_origin_uri(page_uri)) return false;
  if (origin != nullptr) return std::string_view(origin) == kAppOrigin;
  return referer != nullptr && is_own_origin_uri(referer);
}

bool is_microphone_only_request(const MediaRequest& request) {
  return request.audio && !request.video && !request.display && is_own_origin_uri(request.page_uri);
}

std::string page_content_security_policy() {
  // Our origin is also named outright, so that a sandboxed frame (an origin of its own) can load
  // our scripts and reach the bridge, which then refuses it by its origin.
  return "default-src 'self'; script-src 'self' avno://localhost; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' blob: data:; font-src 'self' data:; connect-src 'self' avno://localhost; media-src 'self' blob: mediastream:; worker-src 'self' blob:; "
         "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'";
}

NativeWindow* WindowTransport::Impl::find_by_view(WebKitWebView* view) {
  for (auto& [_, w] : windows) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

void WindowTransport::Impl::create_window(const WindowConfig& config) {
  auto native = std::make_unique<NativeWindow>();
  native->label = config.label;
  native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(native->window);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_icon(gtk_window, app->config().icon_png);

  native->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(native->view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  offer_idle_callbacks(settings);
  // The page's console on standard output, for diagnosing the window under test.
  if (options.page_console) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(native->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(native->view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(native->view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(native->view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(native->view, "notify::microphone-capture-state", G_CALLBACK(on_microphone_capture_state), this);
  connect_file_drop(*this, *native);
  connect_reload_keys(*native);
  gtk_container_add(GTK_CONTAINER(native->window), GTK_WIDGET(native->view));
  limit_context_menu(native->view);
  g_signal_connect(native->window, "destroy", G_CALLBACK(on_destroy), native.get());
  const std::string label = config.label;
  g_signal_connect_data(native->window, "destroy", G_CALLBACK(on_window_gone),
                        new std::pair<App*, std::string>(app, label),
                        [](gpointer data, GClosure*) { delete static_cast<std::pair<App*, std::string>*>(data); },
                        G_CONNECT_AFTER);
  gtk_widget_show(GTK_WIDGET(native->view));
  webkit_web_view_load_uri(native->view, (std::string(kAppOrigin) + "/" + config.url).c_str());
  if (config.visible) gtk_widget_show(native->window);
  windows[label] = std::move(native);
}

void WindowTransport::Impl::emit_to_pages(const std::string& event, const std::string& payload_json) {
  std::string script = "window.__avnoEmit && window.__avnoEmit(";
  json::append_string(script, event);
  script += "," + std::to_string(++event_seq) + "," + payload_json + ");";
  for (auto& [_, w] : windows) {
    if (w->view == nullptr) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

WindowTransport::WindowTransport() : impl_(std::make_unique<Impl>()) {}
WindowTransport::~WindowTransport() = default;

std::unique_ptr<WindowTransport> WindowTransport::create_if_display(Options options) {
  g_set_prgname(kProgramName);
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto transport = std::unique_ptr<WindowTransport>(new WindowTransport());
  transport->impl_->options = options;
  return transport;
}

void WindowTransport::start(App& app) {
  impl_->app = &app;
  impl_->context = make_web_context(app.paths());
  sandbox_web_processes(impl_->context);
  register_app_scheme(*impl_);
  impl_->content = webkit_user_content_manager_new();
  // The flag is set before any page script runs, and only in the application's own pages.
  const gchar* allow[] = {"avno://localhost/*", nullptr};
  WebKitUserScript* flag = webkit_user_script_new(kShellFlagScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(impl_->content, flag);
  webkit_user_script_unref(flag);
  for (const auto& config : app.config().windows) impl_->create_window(config);
}

std::expected<void, std::string> WindowTransport::window_op(const std::string& label, WindowOp op) {
  auto run = [this, label, op]() -> std::expected<void, std::string> {
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end() || it->second->window == nullptr) return std::unexpected("window not found: " + label);
    GtkWindow* window = GTK_WINDOW(it->second->window);
    switch (op) {
      case WindowOp::show: gtk_widget_show(GTK_WIDGET(window)); break;
      case WindowOp::unminimize: gtk_window_deiconify(window); break;
      case WindowOp::set_focus: gtk_window_present(window); break;
      case WindowOp::close: gtk_window_close(window); break;
      case WindowOp::stop_microphone: stop_microphone(*it->second, "as the dictation ended"); break;
      case WindowOp::restart_page: restart_page(*it->second); break;
    }
    return {};
  };
  if (on_main_thread()) return run();
  on_main([run] { (void)run(); });
  return {};
}

void WindowTransport::emit(std::string_view event, std::string_view payload_json) {
  on_main([this, e = std::string(event), p = std::string(payload_json)] { impl_->emit_to_pages(e, p); });
}

void WindowTransport::show_dialog(const DialogRequest& request, DialogDone done) {
  on_main([this, request, done = std::move(done)]() mutable {
    GtkWindow* parent = nullptr;
    if (auto it = impl_->windows.find("main"); it != impl_->windows.end()) parent = GTK_WINDOW(it->second->window);
    const auto action = request.save ? GTK_FILE_CHOOSER_ACTION_SAVE
                        : request.options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.options.title ? request.options.title->c_str() : nullptr, parent, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, !request.save && request.options.multiple);
    if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (request.save) {
      // A name alone is saved in the person's home folder, not the folder the program was
      // started from (which GTK would show).
      const std::filesystem::path p(request.options.default_path.value_or(""));
      const bool folder = p.has_parent_path() && p.is_absolute();
      gtk_file_chooser_set_current_folder(fc, folder ? p.parent_path().c_str() : g_get_home_dir());
      if (!p.filename().empty()) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
    for (const auto& f : request.options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    std::vector<std::string> picked;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(fc);
      for (GSList* f = files; f != nullptr; f = f->next) {
        picked.emplace_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
    }
    g_object_unref(chooser);
    done(std::move(picked));
  });
}

std::expected<void, std::string> WindowTransport::open_external(const std::string& target, bool is_path) {
  std::string uri = target;
  if (is_path) {
    gchar* file_uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (file_uri == nullptr) return std::unexpected("the path cannot be opened: " + target);
    uri = file_uri;
    g_free(file_uri);
  }
  // Launched through GIO's default handler for the address (of its scheme, else of the file's
  // type): no shell is involved, and the handler starts under the user's own umask and without
  // what the program set in its environment for its own libraries.
  GError* error = nullptr;
  GAppInfo* handler = nullptr;
  if (gchar* scheme = g_uri_parse_scheme(uri.c_str()); scheme != nullptr) {
    handler = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
  }
  if (handler == nullptr) {
    GFile* file = g_file_new_for_uri(uri.c_str());
    handler = g_file_query_default_handler(file, nullptr, &error);
    g_object_unref(file);
  }
  gboolean launched = FALSE;
  if (handler != nullptr && G_IS_DESKTOP_APP_INFO(handler)) {
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GAppLaunchContext* launch = g_app_launch_context_new();
    for (const auto& [name, value] : starting_environment()) {
      if (value) g_app_launch_context_setenv(launch, name.c_str(), value->c_str());
      else g_app_launch_context_unsetenv(launch, name.c_str());
    }
    launched = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(handler), &uris, launch, G_SPAWN_SEARCH_PATH,
        [](gpointer) { restore_starting_umask(); }, nullptr, nullptr, nullptr, &error);
    g_object_unref(launch);
  }
  if (handler != nullptr) g_object_unref(handler);
  if (!launched) {
    std::string text = error != nullptr ? error->message : "no application can open it";
    g_clear_error(&error);
    return std::unexpected("failed to open: " + text);
  }
  return {};
}

std::vector<std::string> paths_from_uri_list(std::string_view list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    auto nl = list.find('\n');
    std::string line(list.substr(0, nl));
    list = nl == std::string_view::npos ? std::string_view() : list.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
    // Only files of this machine: a file address naming another host is no local path.
    if (path != nullptr && (host == nullptr || std::string_view(host) == "localhost")) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

}  // namespace avno::shell
