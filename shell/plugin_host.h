// The plugin calls of the pages ("plugin:<area>|<operation>"): each is checked against the
// access list, then answered here, in both transports. Only the operations the front end uses
// exist: event listen and unlisten, window focus, the data folder and path join, five file
// operations inside the file-system scope, file dialogs (picked paths join the scope), the
// opener, process restart, releasing a resource, and the updater.
// Thread contract: `dispatch` runs on the event-loop thread; blocking work moves to the
// runtime's pools; the resource table has its own lock.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "shell/access_list.h"
#include "shell/invocation.h"
#include "shell/updater.h"

namespace avno::shell {

class App;
struct Plugin;

class PluginHost {
 public:
  PluginHost(std::shared_ptr<const AccessList> access, UpdaterConfig updater, const PathService& paths);

  // Answers a call whose command starts with "plugin:" exactly once.
  void dispatch(App& app, Invocation& call);

  FileScope& file_scope() { return file_scope_; }
  const UpdaterConfig& updater_config() const { return updater_; }

  // Native objects handed to the page by id (an offered update).
  std::uint64_t add_update(PendingUpdate update);
  std::shared_ptr<const PendingUpdate> find_update(std::uint64_t rid) const;
  void close_resource(std::uint64_t rid);

  std::uint64_t next_listener_id() { return ++listener_ids_; }

 private:
  std::shared_ptr<const AccessList> access_;
  UpdaterConfig updater_;
  FileScope file_scope_;
  std::atomic<std::uint64_t> listener_ids_{0};
  mutable std::mutex resources_mutex_;
  std::uint64_t next_rid_ = 0;                                         // guarded by resources_mutex_
  std::map<std::uint64_t, std::shared_ptr<const PendingUpdate>> updates_;  // guarded by resources_mutex_
};

// The plugin operations by area; each answers `call` once. `grant` is the access-list entry.
using PluginOperation = void (*)(App& app, PluginHost& host, const Grant& grant, Invocation& call);
PluginOperation find_plugin_operation(std::string_view key);

// File system and paths (plugin_fs.cpp).
void fs_mkdir(App&, PluginHost&, const Grant&, Invocation&);
void fs_write_file(App&, PluginHost&, const Grant&, Invocation&);
void fs_read_file(App&, PluginHost&, const Grant&, Invocation&);
void fs_exists(App&, PluginHost&, const Grant&, Invocation&);
void fs_remove(App&, PluginHost&, const Grant&, Invocation&);
void path_resolve_directory(App&, PluginHost&, const Grant&, Invocation&);
void path_join(App&, PluginHost&, const Grant&, Invocation&);
// Updater (plugin_updater.cpp). The plugin removes the staging files of an install that was cut
// short when the application is built.
Plugin updater_plugin();
void updater_check(App&, PluginHost&, const Grant&, Invocation&);
void updater_download_and_install(App&, PluginHost&, const Grant&, Invocation&);

// Helpers shared by the operation files.
Answer plugin_error(std::string_view text);
// A failure the page tells apart by its code: {"message": text, "name": code}, as the program's
// own commands answer.
Answer plugin_error(std::string_view code, std::string_view text);
// The JSON arguments of `call` read as T; an error answer when they are not.
template <class T>
std::optional<T> plugin_args(Invocation& call) {
  const auto* value = std::get_if<json::Value>(&call.payload);
  if (value == nullptr) {
    call.responder.answer(plugin_error("invalid args for command " + call.command + ": expected a JSON object"));
    return std::nullopt;
  }
  auto read = json::from_value<T>(*value);
  if (!read) {
    call.responder.answer(plugin_error("invalid args for command " + call.command + ": " + read.error().text()));
    return std::nullopt;
  }
  return std::move(*read);
}

}  // namespace avno::shell
