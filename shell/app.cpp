/*
 * Turns a builder's plugins, hooks and dispatcher into a running application. The builder hands
 * them to a shared App once the configuration passes its checks; run then starts the loop, whose
 * first task registers the windows, starts the transport and calls the setup hook. Destroying the
 * last window, or a termination signal under GLib, posts an exit request that ends the loop. The
 * window map is guarded by windows_mutex_.
 */
#include "shell/app.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "libs/json/writer.h"
#include "libs/log/panic.h"
#include "shell/private_files.h"

namespace avno::shell {
namespace {

// A null new action makes sigaction report the disposition without changing it. Ask before the
// signal's GLib source is added, since that installs a handler and hides the starting state.
bool ignored_at_start(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_web_view_permission(PermissionHook hook) {
  permission_ = std::move(hook);
  return *this;
}
Builder& Builder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  window_event_hooks_.push_back(std::move(hook));
  return *this;
}
Builder& Builder::invoke_handler(Dispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}

// Moves the builder's contents into the App, so one builder serves one App; a refused
// configuration or null transport returns before that move.
std::expected<AppHandle, std::string> Builder::build(AppConfig config,
                                                     std::unique_ptr<Transport> transport,
                                                     std::filesystem::path resource_dir) {
  if (config.windows.empty()) return std::unexpected("the configuration declares no window");
  std::set<std::string> labels;
  for (const auto& w : config.windows) {
    // Labels key the window map, so a second "main" would replace the first entry instead of
    // adding a window.
    if (!labels.insert(w.label).second) {
      return std::unexpected("the configuration declares the window \"" + w.label + "\" twice");
    }
  }
  if (!transport) return std::unexpected("no transport to the front end");
  auto app = std::make_shared<App>(std::move(*this), std::move(config), std::move(transport),
                                   std::move(resource_dir));
  return app;
}

// Members are initialised in the order the class declares them, not the order written here:
// config_ must precede paths_, and both must precede plugins_.
App::App(Builder&& builder, AppConfig config, std::unique_ptr<Transport> transport,
         std::filesystem::path resource_dir)
    : states_(std::move(builder.states_)),
      config_(std::move(config)),
      paths_(config_.identifier, std::move(resource_dir)),
      transport_(std::move(transport)),
      setup_(std::move(builder.setup_)),
      permission_(std::move(builder.permission_)),
      page_load_(std::move(builder.page_load_)),
      window_event_hooks_(std::move(builder.window_event_hooks_)),
      dispatcher_(std::move(builder.dispatcher_)),
      plugins_(std::make_unique<PluginHost>(config_.access, config_.updater, paths_)) {
  // The name list is complete before the first init runs. Each init runs inside this constructor,
  // when no window is registered yet.
  for (auto& plugin : builder.plugins_) plugin_names_.push_back(plugin.name);
  for (auto& plugin : builder.plugins_) {
    if (plugin.init) plugin.init(*this);
  }
}

std::shared_ptr<Window> App::get_webview_window(const std::string& label) {
  std::lock_guard guard(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> App::window_labels() {
  std::lock_guard guard(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

void App::dispatch(Invocation invocation) {
  if (invocation.command.starts_with("plugin:")) return plugins_->dispatch(*this, invocation);
  // True means the dispatcher took the invocation. On false, or without a dispatcher, the command
  // "foo" is answered with the error "Command foo not found".
  if (dispatcher_ && dispatcher_(*this, invocation)) return;
  std::string text;
  json::append_string(text, "Command " + invocation.command + " not found");
  invocation.responder.answer(Answer::error(std::move(text)));
}

void App::page_load(const std::string& window, PageLoadPhase phase) {
  if (page_load_) page_load_(*this, window, phase);
}

PermissionAnswer App::permission_request(const std::string& window, PermissionKind kind) {
  return permission_ ? permission_(*this, window, kind) : PermissionAnswer::default_handling;
}

void App::window_destroyed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard guard(windows_mutex_);
    // A repeated report erases nothing and stops here, so the hooks run once per registered
    // window. With windows "a" and "b", destroying "a" leaves one entry; destroying "b" then sets
    // last.
    if (windows_.erase(label) == 0) return;
    last = windows_.empty();
  }
  // Runs after the lock is released, because a hook may call window_labels or get_webview_window,
  // which take the same mutex.
  for (auto& hook : window_event_hooks_) hook(*this, label, WindowEvent::destroyed);
  if (last) request_exit(0);
}

void App::restart() {
  post([this] {
    if (handler_) handler_(*this, RunEvent::exit_requested);
    std::vector<std::string> args = config_.command_line;
    if (args.empty()) args.emplace_back("avno");
    std::vector<char*> argv;
    // These pointers refer into args, which must stay unchanged until the exec.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A successful exec discards text still buffered in stdout.
    std::fflush(stdout);
    // The path resolved at start-up: after an update /proc/self/exe is the old, unlinked file.
    const auto& program = config_.updater.program_file;
    const int failure = exec_with_starting_umask(program.empty() ? "/proc/self/exe" : program.c_str(), argv.data());
    // Still here: the start failed; the program keeps running as it was.
    std::fprintf(stderr, "Avno: restart failed: %s\n", std::strerror(failure));
  });
}

void App::request_exit(int code) {
  post([this, code] {
    if (handler_) handler_(*this, RunEvent::exit_requested);
    loop_.quit(code);
  });
}

void App::on_ready() {
  {
    std::lock_guard guard(windows_mutex_);
    for (const auto& w : config_.windows) {
      windows_[w.label] = std::make_shared<Window>(
          w, [this](const std::string& label, WindowOp op) { return transport_->window_op(label, op); });
    }
  }
  // The windows are registered first, so lookups by label work once the transport starts.
  transport_->start(*this);
  if (handler_) handler_(*this, RunEvent::ready);
  if (setup_) {
    if (auto done = setup_(*this); !done) panic("Failed to setup app: " + done.error());
  }
}

int App::run(RunEventHandler handler) {
  handler_ = std::move(handler);
  std::vector<guint> signal_sources;
  if (transport_->runs_on_glib()) {
    loop_.use_glib();
    // A session that ends, a terminal's interrupt or a closed terminal (hang-up) exits through
    // the clean-up like a closed window, so that nothing decrypted for the session is left behind.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      // Started to outlive its terminal (nohup), the program keeps the hang-up ignored.
      if (signal == SIGHUP && ignored_at_start(SIGHUP)) continue;
      // GLib runs this callback from its main loop, not inside the signal handler, so posting work
      // is allowed. Continuing keeps the source for further signals.
      signal_sources.push_back(g_unix_signal_add(signal, +[](gpointer app) -> gboolean {
        static_cast<App*>(app)->request_exit(0);
        return G_SOURCE_CONTINUE;
      }, this));
    }
  }
  loop_.post([this] { on_ready(); });
  const int code = loop_.run();
  // The sources hold this App; a signal after the run must not reach it.
  for (guint source : signal_sources) g_source_remove(source);
  if (handler_) handler_(*this, RunEvent::exit);
  return code;
}

}  // namespace avno::shell
