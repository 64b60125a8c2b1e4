// The application shell: a builder that collects plugins, managed states, hooks and the command
// dispatcher, and the running application that owns the windows, the event loop and the
// transport to the front end.
//
// Threads: the builder is used on the main thread only. `App::run` makes the calling thread the
// event-loop thread; hooks, the setup hook and the run-event handler run there. `post`, `emit`,
// `states`, `paths` and the window operations may be called from any thread.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "shell/access_list.h"
#include "shell/asset_table.h"
#include "shell/event_loop.h"
#include "shell/invocation.h"
#include "shell/paths.h"
#include "shell/plugin_host.h"
#include "shell/plugin_records.h"
#include "shell/state_registry.h"
#include "shell/window.h"

namespace avno::shell {

class App;
using AppHandle = std::shared_ptr<App>;

enum class RunEvent { ready, exit_requested, exit };

// What the generated context hands the shell.
struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;
  const AssetTable* assets = nullptr;          // the compiled-in front end (static)
  std::span<const std::uint8_t> icon_png;      // the default window icon; empty: none
  std::shared_ptr<const AccessList> access;    // the plugin calls the pages may make
  UpdaterConfig updater;
  std::vector<std::string> command_line;       // argv, for a restart
  // The most bytes a window call's body may carry, by command; empty: kDefaultCallBodyLimit.
  std::function<std::size_t(std::string_view command)> call_body_limit;
};

inline constexpr std::size_t kDefaultCallBodyLimit = 64u << 20;

// A file dialog the page asked for.
struct DialogRequest {
  bool save = false;
  DialogOptions options;
};
// The picked paths; empty when the user cancelled.
using DialogDone = std::function<void(std::vector<std::string>)>;

// The link between the running application and the front end (a window, or standard input and
// output when headless).
class Transport {
 public:
  virtual ~Transport() = default;
  // True when the transport needs GLib's main loop (a window) as the event loop.
  virtual bool runs_on_glib() const { return false; }
  // Begins delivering front-end calls; called once on the event-loop thread when the loop is ready.
  virtual void start(App& app) = 0;
  virtual std::expected<void, std::string> window_op(const std::string& label, WindowOp op) = 0;
  // Sends an event with its compact JSON payload to every window.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // Shows a file dialog; `done` runs once, on any thread. Without a desktop: cancelled.
  virtual void show_dialog(const DialogRequest&, DialogDone done) { done({}); }
  // Hands an address (or, with `is_path`, a file) to the desktop's default handler.
  virtual std::expected<void, std::string> open_external(const std::string&, bool) {
    return std::unexpected("there is no desktop to open it with");
  }
};

struct Plugin {
  std::string name;
  std::function<void(App&)> init;  // may be empty
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using PageLoadHook = std::function<void(App&, const std::string& window, PageLoadPhase)>;
using PermissionHook = std::function<PermissionAnswer(App&, const std::string& window, PermissionKind)>;
using WindowEventHook = std::function<void(App&, const std::string& window, WindowEvent)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;

// Takes a front-end call; returns false (leaving the call untouched) when it does not know the
// command, and the shell then answers "Command <name> not found".
using Dispatcher = std::function<bool(App&, Invocation&)>;

class Builder {
 public:
  Builder& plugin(Plugin plugin);
  // False when a state of type T was registered before.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    return states_->manage(std::move(state));
  }
  Builder& setup(SetupHook hook);
  Builder& on_web_view_permission(PermissionHook hook);
  Builder& on_page_load(PageLoadHook hook);
  Builder& on_window_event(WindowEventHook hook);
  Builder& invoke_handler(Dispatcher dispatcher);

  // Builds the application; fails when the configuration declares no window or a label twice.
  std::expected<AppHandle, std::string> build(AppConfig config, std::unique_ptr<Transport> transport,
                                              std::filesystem::path resource_dir);

  const std::vector<Plugin>& plugins() const { return plugins_; }

 private:
  friend class App;
  std::vector<Plugin> plugins_;
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  SetupHook setup_;
  PermissionHook permission_;
  PageLoadHook page_load_;
  std::vector<WindowEventHook> window_event_hooks_;
  Dispatcher dispatcher_;
};

class App : public std::enable_shared_from_this<App> {
 public:
  StateRegistry& states() { return *states_; }
  const PathService& paths() const { return paths_; }
  const AppConfig& config() const { return config_; }
  const std::vector<std::string>& plugin_names() const { return plugin_names_; }

  // The window with this label that holds a web view, or null.
  std::shared_ptr<Window> get_webview_window(const std::string& label);
  std::vector<std::string> window_labels();

  // Runs `task` on the event-loop thread.
  void post(std::function<void()> task) { loop_.post(std::move(task)); }
  void emit(std::string_view event, std::string_view payload_json) { transport_->emit(event, payload_json); }

  // Called by the transport (on the loop thread).
  void dispatch(Invocation invocation);
  void page_load(const std::string& window, PageLoadPhase phase);
  PermissionAnswer permission_request(const std::string& window, PermissionKind kind);
  // The window is gone: window-event hooks see `destroyed`; closing the last window requests exit.
  void window_destroyed(const std::string& label);

  // Plugin calls and what they share (scope, resources).
  PluginHost& plugins() { return *plugins_; }
  void show_dialog(const DialogRequest& request, DialogDone done) { transport_->show_dialog(request, std::move(done)); }
  std::expected<void, std::string> open_external(const std::string& target, bool is_path) {
    return transport_->open_external(target, is_path);
  }
  // Runs the exit clean-up, then replaces the process with a fresh start of the program.
  void restart();

  // Asks the application to exit: the run-event handler sees exit requested, then the loop ends.
  void request_exit(int code);

  // Runs the event loop on the calling thread until the application exits. The setup hook runs
  // on the loop's first turn; its error is a panic "Failed to setup app: <error>".
  int run(RunEventHandler handler);

  App(Builder&& builder, AppConfig config, std::unique_ptr<Transport> transport,
      std::filesystem::path resource_dir);

 private:
  void on_ready();

  std::shared_ptr<StateRegistry> states_;
  AppConfig config_;
  PathService paths_;
  std::vector<std::string> plugin_names_;
  std::unique_ptr<Transport> transport_;
  SetupHook setup_;
  PermissionHook permission_;
  PageLoadHook page_load_;
  std::vector<WindowEventHook> window_event_hooks_;
  Dispatcher dispatcher_;
  std::unique_ptr<PluginHost> plugins_;
  RunEventHandler handler_;
  EventLoop loop_;
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>> windows_;  // guarded by windows_mutex_
};

}  // namespace avno::shell
