/*
 * Routes a page's plugin call to the function that answers it. `dispatch` asks the access list for
 * a grant and only then looks the command up in the fixed table, so a command without a grant and
 * one without a row get the same refusal. The operation reads its arguments with `plugin_args`,
 * which has already answered when it returns nothing, and then answers through the call's
 * responder, at once or later from a callback. Offered updates are kept in a locked table under
 * counted ids, from the updater's check until the page closes them.
 */
#include "shell/plugin_host.h"

#include <sys/stat.h>

#include "libs/json/writer.h"
#include "libs/log/backend_log.h"
#include "shell/app.h"

namespace avno::shell {
namespace fs = std::filesystem;
namespace {

Answer null_answer() { return Answer::ok("null"); }

// The result includes the quotes, so callers splice it straight into arrays and objects.
std::string json_text(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

void event_listen(App&, PluginHost& host, const Grant&, Invocation& call) {
  // The page keeps its handlers; the native side broadcasts every event to the page.
  if (!plugin_args<ListenArgs>(call)) return;
  // The counter is raised before it is read, so the first listener gets 1. Nothing is stored under
  // the id, which leaves event_unlisten with no entry to remove.
  call.responder.answer(Answer::ok(std::to_string(host.next_listener_id())));
}

void event_unlisten(App&, PluginHost&, const Grant&, Invocation& call) {
  if (!plugin_args<UnlistenArgs>(call)) return;
  call.responder.answer(null_answer());
}

void window_set_focus(App& app, PluginHost&, const Grant&, Invocation& call) {
  auto args = plugin_args<LabelArgs>(call);
  if (!args) return;
  auto window = app.get_webview_window(args->label);
  if (!window) return call.responder.answer(plugin_error("window not found: " + args->label));
  if (auto done = window->set_focus(); !done) return call.responder.answer(plugin_error(done.error()));
  call.responder.answer(null_answer());
}

void resources_close(App&, PluginHost& host, const Grant&, Invocation& call) {
  auto args = plugin_args<RidArgs>(call);
  if (!args) return;
  // An unknown or already closed id is answered with null as well: erasing a missing key does
  // nothing.
  host.close_resource(args->rid);
  call.responder.answer(null_answer());
}

void process_restart(App& app, PluginHost&, const Grant&, Invocation& call) {
  // Answered first: once the restart begins, the page waiting for the answer may be gone.
  call.responder.answer(null_answer());
  app.restart();
}

void dialog_show(App& app, PluginHost& host, Invocation& call, bool save) {
  auto args = plugin_args<DialogArgs>(call);
  if (!args) return;
  // A save dialog ignores `multiple`, so its answer is a string or null, never an array.
  const bool multiple = !save && args->options.multiple;
  // The callback may run after this function has returned, so it owns the responder and copies
  // `multiple`; `host` is held by reference and must outlive the dialog.
  auto responder = std::make_shared<Responder>(std::move(call.responder));
  app.show_dialog(DialogRequest{save, args->options},
                  [&host, responder, multiple](std::vector<std::string> picked) {
                    // Must come before `front()` below, which is undefined on an empty vector.
                    if (picked.empty()) return responder->answer(null_answer());
                    // The paths join the scope before the answer goes out, so a page that reads a
                    // picked file at once finds it allowed.
                    for (const auto& p : picked) host.file_scope().add_picked(p);
                    if (!multiple) return responder->answer(Answer::ok(json_text(picked.front())));
                    std::string list = "[";
                    // The comma goes before each element but the first: picks a and b give
                    // ["a","b"].
                    for (size_t i = 0; i < picked.size(); ++i) list += (i ? "," : "") + json_text(picked[i]);
                    responder->answer(Answer::ok(list + "]"));
                  });
}
void dialog_open(App& app, PluginHost& host, const Grant&, Invocation& call) { dialog_show(app, host, call, false); }
void dialog_save(App& app, PluginHost& host, const Grant&, Invocation& call) { dialog_show(app, host, call, true); }

void opener_open_url(App& app, PluginHost&, const Grant&, Invocation& call) {
  auto args = plugin_args<UrlArgs>(call);
  if (!args) return;
  // Without an access list, or without a global scope for the opener, this is null and every url
  // is refused.
  const Scope* scope = app.config().access ? app.config().access->global_scope("opener") : nullptr;
  if (scope == nullptr || !url_in_scope(*scope, args->url)) {
    return call.responder.answer(plugin_error("Not allowed to open url " + args->url));
  }
  if (auto done = app.open_external(args->url, false); !done) return call.responder.answer(plugin_error(done.error()));
  call.responder.answer(null_answer());
}

void opener_open_path(App& app, PluginHost&, const Grant& grant, Invocation& call) {
  auto args = plugin_args<PathArgs>(call);
  if (!args) return;
  const auto& access = app.config().access;
  std::vector<const Scope*> scopes;
  // The scope tied to this grant is added beside the opener's global one; with no access list the
  // vector stays empty.
  if (access && grant.scope_id) scopes.push_back(access->command_scope(*grant.scope_id));
  if (access) scopes.push_back(access->global_scope("opener"));
  if (!path_in_scopes(scopes, args->path, app.paths())) {
    return call.responder.answer(plugin_error("Not allowed to open path " + args->path));
  }
  // The desktop's handler of a program or a folder would run or show more than a document.
  std::error_code ec;
  // The resolved path is both the one tested and the one opened, so a link is judged by its
  // target. A missing file sets `ec`.
  const auto real = std::filesystem::canonical(args->path, ec);
  struct stat st {};
  // 0111 covers the execute bits of owner, group and others: 0755 leaves 0111 and is refused, 0644
  // leaves 0 and passes.
  if (ec || ::lstat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0) {
    return call.responder.answer(plugin_error("Not allowed to open path " + args->path + ": only a regular, non-executable file opens"));
  }
  if (auto done = app.open_external(real.string(), true); !done) return call.responder.answer(plugin_error(done.error()));
  call.responder.answer(null_answer());
}

struct OperationRow {
  std::string_view key;
  PluginOperation run;
};

// A row alone does not open a command to the pages, as the access list must grant it too. Lookup
// takes the first match, so a repeated key would hide the later row.
constexpr OperationRow kOperations[] = {
    {"plugin:event|listen", event_listen},
    {"plugin:event|unlisten", event_unlisten},
    {"plugin:window|set_focus", window_set_focus},
    {"plugin:path|resolve_directory", path_resolve_directory},
    {"plugin:path|join", path_join},
    {"plugin:fs|mkdir", fs_mkdir},
    {"plugin:fs|write_file", fs_write_file},
    {"plugin:fs|read_file", fs_read_file},
    {"plugin:fs|exists", fs_exists},
    {"plugin:fs|remove", fs_remove},
    {"plugin:resources|close", resources_close},
    {"plugin:dialog|open", dialog_open},
    {"plugin:dialog|save", dialog_save},
    {"plugin:opener|open_url", opener_open_url},
    {"plugin:opener|open_path", opener_open_path},
    {"plugin:process|restart", process_restart},
    {"plugin:updater|check", updater_check},
    {"plugin:updater|download_and_install", updater_download_and_install},
};

}  // namespace

Answer plugin_error(std::string_view text) { return Answer::error(json_text(text)); }

// The code is the first parameter but the second member: ("storage_full", "x") gives
// {"message":"x","name":"storage_full"}.
Answer plugin_error(std::string_view code, std::string_view text) {
  return Answer::error("{\"message\":" + json_text(text) + ",\"name\":" + json_text(code) + "}");
}

PluginOperation find_plugin_operation(std::string_view key) {
  for (const auto& row : kOperations) {
    if (row.key == key) return row.run;
  }
  return nullptr;
}

// Members are initialised in the order the class declares them, so `access_` must stay declared
// before `file_scope_`; the parameter `access` is already moved from by then. A null list is
// accepted, and `dispatch` then refuses every call.
PluginHost::PluginHost(std::shared_ptr<const AccessList> access, UpdaterConfig updater, const PathService& paths)
    : access_(std::move(access)),
      updater_(std::move(updater)),
      file_scope_(access_ ? access_->global_scope("fs") : nullptr, paths) {}

void PluginHost::dispatch(App& app, Invocation& call) {
  if (!access_) return call.responder.answer(plugin_error(acl_refusal(call.command)));
  auto grant = access_->resolve(call.command, call.window, call.own_origin);
  // `run` is set only when there is a grant, so the one test below covers both refusals and the
  // grant holds a value when it is dereferenced.
  PluginOperation run = grant ? find_plugin_operation(call.command) : nullptr;
  if (run == nullptr) return call.responder.answer(plugin_error(acl_refusal(call.command)));
  run(app, *this, **grant, call);
}

std::uint64_t PluginHost::add_update(PendingUpdate update) {
  std::lock_guard guard(resources_mutex_);
  // The first id is 1, and a closed id is not given out again, so a page holding an old id cannot
  // reach a newer update.
  updates_[++next_rid_] = std::make_shared<const PendingUpdate>(std::move(update));
  return next_rid_;
}

// An unknown or closed id gives null. Otherwise the caller shares ownership, so the entry may be
// erased while the update is in use; the lock is needed for the map alone, as the update is const.
std::shared_ptr<const PendingUpdate> PluginHost::find_update(std::uint64_t rid) const {
  std::lock_guard guard(resources_mutex_);
  auto it = updates_.find(rid);
  return it == updates_.end() ? nullptr : it->second;
}

void PluginHost::close_resource(std::uint64_t rid) {
  std::lock_guard guard(resources_mutex_);
  updates_.erase(rid);
}

}  // namespace avno::shell
