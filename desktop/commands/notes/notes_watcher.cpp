/*
 * Turns raw folder events into pending note updates and keeps the set of watched folders matching
 * the tree. An event is classified on the watcher's thread, merged into the collection's slot in
 * `watcher_batches`, and taken from there by a drain task, which refreshes the watches if needed
 * and then records the changes. The slot has three states: no key means no drain task, an empty
 * value means one is running with nothing waiting, and a value is a batch still to be taken. The
 * batches lock and the watchers lock guard separate maps, and the folder walk is done before the
 * watchers lock is taken.
 */
#include "desktop/commands/notes/notes_watcher.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "desktop/commands/notes/notes_collection_commands.h"
#include "desktop/commands/notes/notes_folder_checks.h"
#include "desktop/commands/notes/notes_schedule.h"
#include "libs/core/utf8.h"
#include "libs/log/backend_log.h"
#include "shell/runtime.h"

namespace avno::desktop::notes {
namespace {

namespace fs = std::filesystem;

void watcher_notes_log(const std::string& message) { log::write_backend_log("Notes", message); }

// Callers fill `st` with lstat, so a link to a folder does not count as one and is never entered.
bool real_folder(const struct stat& st) { return S_ISDIR(st.st_mode); }

// A watch failure as the Part's error; a per-user inotify limit is logged with what it means.
CommandError watch_failed(const std::string& id, const WatchError& error) {
  if (error.limit_reached) {
    watcher_notes_log("watcher limit reached collection=" + id +
              " error=the per-user inotify limit is exhausted; changes are found only by a refresh");
  }
  return kNotWatched.make();
}

// Judges by the event's kind alone whether the folder tree may have changed, and says yes when the
// kind is unclear. Removing something not known to be a file counts, since it may have been a
// folder; a modify event counts only for a name change.
bool may_be_structural(const WatchEvent& e) {
  switch (e.kind) {
    case WatchKind::any:
    case WatchKind::other:
      return true;
    case WatchKind::create:
      return e.sub_kind == WatchSubKind::folder;
    case WatchKind::modify:
      return e.sub_kind == WatchSubKind::name;
    case WatchKind::remove:
      return e.sub_kind != WatchSubKind::file;
    case WatchKind::access:
      return false;
  }
  return true;
}

// The components of `path` below `root`, or none when it does not lie below it.
std::optional<std::vector<std::string>> below(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  std::vector<std::string> rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest.push_back(p->string());
  }
  if (rest.empty()) return std::nullopt;
  return rest;
}

}  // namespace

// Walks with its own stack instead of recursion. An error can leave `out` partly filled, so
// callers use it only on success.
NotesCommandResult<void> collect_watch_dirs(const fs::path& root, std::set<fs::path>& out) {
  std::vector<fs::path> stack{root};
  std::uint64_t entries = 0;
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return fail(kSourceFolderUnreadable);
    // Checked again on leaving the stack, because the folder may have been replaced by something
    // else since it was listed. A root that is a link ends here too, with an empty result and no
    // error.
    if (!real_folder(st)) continue;
    // Tested before the insert, so exactly kMaxWatchedFolders folders are accepted and the next
    // one fails.
    if (out.size() >= kMaxWatchedFolders) return fail(kTooManyWatchFolders);
    out.insert(folder);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return fail(kSourceFolderUnreadable);
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared here and again after each lstat so that the check after the loop sees readdir's own
    // error.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (entries < UINT64_MAX) ++entries;
      // Files and hidden names count towards this limit as well, since it bounds the listing work
      // and not the number of watches.
      if (entries > kMaxWatchEntries) return fail(kTooManyWatchEntries);
      if (name.front() == '.' || !core::check_utf8(core::text_bytes(name))) continue;
      const fs::path child = folder / std::string(name);
      struct stat cs {};
      if (::lstat(child.c_str(), &cs) != 0) return fail(kSourceFolderUnreadable);
      if (real_folder(cs)) stack.push_back(child);
      errno = 0;
    }
    if (errno != 0) return fail(kSourceFolderUnreadable);
  }
  return {};
}

NotesCommandResult<void> start_collection_watcher(shell::App& app, State& state, const RegisteredCollection& c) {
  WatchContext context{app.weak_from_this(), c.id, fs::path(c.source_root)};
  // The callback owns a copy of the context, whose weak pointer keeps the watcher from holding the
  // app alive.
  auto created = FolderWatcher::create([context](const auto& event) { handle_watch_event(context, event); });
  if (!created) return fail(watch_failed(c.id, created.error()));
  std::set<fs::path> folders;
  // If the source folder is missing or changed, `folders` stays empty and the parent's watch is
  // the only one left to notice its return.
  if (source_folder_unchanged(c.source_root)) {
    if (auto collected = collect_watch_dirs(c.source_root, folders); !collected) return collected;
  }
  for (const auto& folder : folders) {
    if (auto watched = (*created)->watch(folder); !watched) return fail(watch_failed(c.id, watched.error()));
  }
  const fs::path root(c.source_root);
  const fs::path parent = root.parent_path();
  // A filesystem root such as "/" has no parent to watch.
  const bool has_parent = root.has_relative_path() && parent != root;
  bool parent_watched = false;
  if (has_parent) {
    if (auto watched = (*created)->watch(parent); watched) {
      parent_watched = true;
    } else if (watched.error().limit_reached) {
      (void)watch_failed(c.id, watched.error());
    }
  }
  // Failing to watch the parent is tolerated as long as the collection's own folders are watched.
  // Nothing has been stored yet, so each error return up to here leaves an earlier watcher in
  // place.
  if (!parent_watched && folders.empty()) return fail(kNotWatched);
  auto entry = std::make_unique<CollectionWatcher>(CollectionWatcher{std::move(*created), std::move(folders)});
  std::unique_ptr<CollectionWatcher> replaced;
  {
    std::lock_guard lock(state.watchers.mutex);
    replaced = std::exchange(state.watchers.value[c.id], std::move(entry));
  }
  return {};  // `replaced` stops here, outside the lock
}

NotesCommandResult<bool> refresh_watch_set(State& state, const std::string& id, const fs::path& root, bool reset) {
  std::set<fs::path> wanted;
  if (source_folder_unchanged(root.string())) {
    if (auto collected = collect_watch_dirs(root, wanted); !collected) return fail(std::move(collected.error()));
  }
  std::lock_guard lock(state.watchers.mutex);
  auto it = state.watchers.value.find(id);
  if (it == state.watchers.value.end() || !it->second) return false;
  CollectionWatcher& w = *it->second;
  // After the root was removed and recreated, the paths can be the same while the inotify watches
  // still belong to the old folders. Dropping them all makes the loop below add each one afresh.
  if (reset) {
    for (const auto& folder : w.watched) (void)w.watcher->unwatch(folder);
    w.watched.clear();
  }
  // With r and r/a watched and r and r/b wanted, this loop drops r/a and the next one adds r/b; r
  // keeps its watch throughout.
  for (auto f = w.watched.begin(); f != w.watched.end();) {
    if (wanted.contains(*f)) {
      ++f;
      continue;
    }
    (void)w.watcher->unwatch(*f);
    f = w.watched.erase(f);
  }
  for (const auto& folder : wanted) {
    if (w.watched.contains(folder)) continue;
    if (auto watched = w.watcher->watch(folder); !watched) return fail(watch_failed(id, watched.error()));
    // Listed only after the watch succeeded, so a failure part way leaves the set true and the
    // next refresh tries the rest again.
    w.watched.insert(folder);
  }
  return w.watched.contains(root);
}

NotesCommandResult<void> repair_notes_watcher(shell::App& app, State& state, const RegisteredCollection& c) {
  if (!source_folder_unchanged(c.source_root)) return fail(kSourceGone);
  // An error and a plain false (no watcher stored, or the root not watched) are treated alike: the
  // watcher is replaced.
  if (auto refreshed = refresh_watch_set(state, c.id, c.source_root, false); refreshed && *refreshed) return {};
  std::unique_ptr<CollectionWatcher> dropped;
  {
    std::lock_guard lock(state.watchers.mutex);
    if (auto it = state.watchers.value.find(c.id); it != state.watchers.value.end()) {
      dropped = std::move(it->second);
      state.watchers.value.erase(it);
    }
  }
  // The old watcher is destroyed outside the lock and before a new one is created. If the new
  // start fails, the collection is left without a watcher.
  dropped.reset();
  return start_collection_watcher(app, state, c);
}

void settle_watcher_start(State& state, const std::string& id, const NotesCommandResult<void>& started) {
  (void)set_watcher_error(state, id, !started.has_value());
  if (!started) watcher_notes_log("watcher unavailable collection=" + id + " error=" + started.error().message);
}

std::optional<WatcherBatch> classify_watch_event(const fs::path& root,
                                                 const std::variant<WatchEvent, WatchFailure>& item) {
  // A failure does not say which paths were affected, so the batch names no document and sets all
  // three flags.
  if (std::holds_alternative<WatchFailure>(item)) return WatcherBatch{{}, true, true, true};
  const WatchEvent& event = std::get<WatchEvent>(item);
  if (event.kind == WatchKind::access) return std::nullopt;
  const bool structural_kind = may_be_structural(event);
  if (event.paths.empty()) {
    if (!structural_kind) return std::nullopt;
    return WatcherBatch{{}, true, false, true};
  }
  WatcherBatch batch;
  bool structural = false, relevant = false;
  for (const auto& path : event.paths) {
    if (same_path(path, root)) {
      structural = batch.root_changed = relevant = true;
      continue;
    }
    // The parent is watched as well, so events for the root's siblings arrive here and are
    // dropped.
    auto rest = below(root, path);
    if (!rest) continue;
    bool hidden = false;
    for (const auto& name : *rest) hidden = hidden || (!name.empty() && name.front() == '.');
    if (hidden) continue;
    struct stat st {};
    const bool have_meta = ::lstat(path.c_str(), &st) == 0;
    // Tested before the note check, so a link named x.md asks for a rescan and is not listed as a
    // document.
    if (have_meta && S_ISLNK(st.st_mode)) {
      structural = relevant = true;
      continue;
    }
    // Comes before any use of `have_meta`, so a note that has just been deleted can still be
    // listed.
    if (is_note_file(path)) {
      if (auto id = note_document_id(root, path)) batch.documents.insert(*id);
      relevant = true;
      continue;
    }
    relevant = true;
    if (!have_meta) {
      if (structural_kind) structural = true;
    } else if (S_ISDIR(st.st_mode)) {
      structural = true;
    }
  }
  // Saving a.md gives only that document; renaming it also asks for a rescan. A content change to
  // a file that is not a note gives neither and is dropped below.
  if (structural_kind && relevant) structural = true;
  if (batch.documents.empty() && !structural) return std::nullopt;
  batch.rescan = batch.refresh_watches = structural;
  return batch;
}

void handle_watch_event(const WatchContext& context, const std::variant<WatchEvent, WatchFailure>& event) {
  auto batch = classify_watch_event(context.root, event);
  if (!batch) return;
  auto app = context.app.lock();
  if (!app) return;
  auto state = app->states().try_state<State>();
  if (!state) return;
  bool spawn = false;
  {
    std::lock_guard lock(state->watcher_batches.mutex);
    // Only the call that creates the key spawns a task, which keeps it to one drain task per
    // collection. Merging adds documents and turns flags on, never off, so nothing asked for by an
    // earlier event is lost.
    auto it = state->watcher_batches.value.find(context.collection_id);
    if (it == state->watcher_batches.value.end()) {
      state->watcher_batches.value.emplace(context.collection_id, std::move(*batch));
      spawn = true;
    } else if (!it->second) {
      it->second = std::move(*batch);
    } else {
      it->second->documents.insert(batch->documents.begin(), batch->documents.end());
      it->second->rescan = it->second->rescan || batch->rescan;
      it->second->root_changed = it->second->root_changed || batch->root_changed;
      it->second->refresh_watches = it->second->refresh_watches || batch->refresh_watches;
    }
  }
  if (spawn) {
    shell::spawn_task(refresh_notes_watcher(app, context.collection_id, context.root));
  }
}

// The parameters are taken by value because the coroutine outlives the call that spawned it; the
// handle keeps the app alive until it ends.
shell::Task<void> refresh_notes_watcher(shell::AppHandle handle, std::string id, fs::path root) {
  shell::App& app = *handle;
  auto state = app.states().try_state<State>();
  if (!state) co_return;
  for (;;) {
    WatcherBatch batch;
    {
      std::lock_guard lock(state->watcher_batches.mutex);
      auto it = state->watcher_batches.value.find(id);
      if (it == state->watcher_batches.value.end()) co_return;
      // The empty check and the erase share one lock. A concurrent event therefore either fills
      // the slot before the check or finds no key afterwards and spawns a new task.
      if (!it->second) {
        state->watcher_batches.value.erase(it);
        co_return;
      }
      batch = std::move(*it->second);
      it->second.reset();
    }
    if (batch.refresh_watches) {
      const auto operation_lock = collection_operation_lock(*state, id);
      const auto permit = co_await operation_lock->acquire_async();
      // The collection may have been removed while this task waited for the lock. Its batch is
      // dropped, and the loop goes round again to clear the slot.
      if (!find_registered_collection(*state, id)) continue;
      auto refreshed = shell::Runtime::global().run_blocking(
          [&] { return refresh_watch_set(*state, id, root, batch.root_changed); });
      NotesCommandResult<void> outcome;
      // Three results are told apart: the blocking task failed, the refresh returned an error, or
      // it ran but the root is not watched.
      if (!refreshed) {
        outcome = fail(kWatcherThread);
      } else if (!*refreshed) {
        outcome = fail(std::move(refreshed->error()));
      } else if (!**refreshed) {
        outcome = fail(kNotWatched);
      }
      const bool changed = set_watcher_error(*state, id, !outcome.has_value());
      if (!outcome) watcher_notes_log("watcher refresh failed collection=" + id + " error=" + outcome.error().message);
      if (changed) (void)emit_notes_state_changed(app, *state, id);
    }
    // Reached even when the refresh failed, so the changes already seen are still recorded. The
    // operation lock has been released by then.
    note_watcher_changes(app, *state, id, batch.documents, batch.rescan);
  }
}

}  // namespace avno::desktop::notes
