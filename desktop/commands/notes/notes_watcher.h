#pragma once
// One folder watcher per collection: every real folder of the collection (no hidden names, no
// links) is watched on its own, plus the collection folder's parent, so that the folder itself
// being removed or recreated is seen. The watcher's thread classifies each change and merges it
// into the collection's pending `WatcherBatch`; one drain task per collection refreshes the
// watched folders when the tree changed and records the batch as a pending update. No note is
// read and nothing is indexed here.
//
// Threads: the callback runs on the watcher's thread and takes only the batches lock; the drain
// task runs on the task pool and holds the collection's operation lock around a refresh only.
// The start, refresh and repair do blocking folder work (the blocking pool).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <variant>

#include "desktop/commands/notes/notes_errors.h"
#include "desktop/commands/notes/notes_inotify.h"
#include "desktop/commands/notes/notes_state.h"
#include "shell/app.h"
#include "shell/task.h"

namespace avno::desktop::notes {

inline constexpr std::size_t kMaxWatchedFolders = 20000;
inline constexpr std::uint64_t kMaxWatchEntries = 250000;

inline constexpr FixedNotesError kNotWatched{"watcher", "The Notes folder could not be watched"};
inline constexpr FixedNotesError kTooManyWatchFolders{"watcher", "The Notes folder contains too many directories to watch"};
inline constexpr FixedNotesError kTooManyWatchEntries{"watcher", "The Notes folder contains too many filesystem entries to watch"};
inline constexpr FixedNotesError kWatcherThread{"watcher_thread", "Notes watcher task failed"};
inline constexpr FixedNotesError kSourceGone{"source_unavailable", "Source folder is unavailable"};

struct CollectionWatcher {
  std::unique_ptr<FolderWatcher> watcher;
  std::set<std::filesystem::path> watched;  // the collection's folders; the parent is never listed
};

// What the watcher's callback is bound to.
struct WatchContext {
  std::weak_ptr<shell::App> app;
  std::string collection_id;
  std::filesystem::path root;
};

// The folders to watch, depth first, within 20000 folders and 250000 listed entries.
NotesCommandResult<void> collect_watch_dirs(const std::filesystem::path& root, std::set<std::filesystem::path>& out);
// Creates and stores the collection's watcher, replacing an earlier one.
NotesCommandResult<void> start_collection_watcher(shell::App& app, State& state, const RegisteredCollection& collection);
// Brings the watched folders in line with the tree; true when the collection folder is watched.
NotesCommandResult<bool> refresh_watch_set(State& state, const std::string& id, const std::filesystem::path& root,
                                           bool reset);
// Makes sure a working watcher exists before an indexing run.
NotesCommandResult<void> repair_notes_watcher(shell::App& app, State& state, const RegisteredCollection& collection);

// The watcher's callback: classifies one event (or failure) and merges it into the batch.
void handle_watch_event(const WatchContext& context, const std::variant<WatchEvent, WatchFailure>& event);
// What one event amounts to; none when it is dropped.
std::optional<WatcherBatch> classify_watch_event(const std::filesystem::path& root,
                                                 const std::variant<WatchEvent, WatchFailure>& event);
// The drain task: takes batches until the slot stays empty; waits for the operation lock without
// holding a thread.
shell::Task<void> refresh_notes_watcher(shell::AppHandle app, std::string id, std::filesystem::path root);

// After a watcher start or repair: sets or clears the watcher error; a failure is logged as
// "watcher unavailable". Nothing is emitted.
void settle_watcher_start(State& state, const std::string& id, const NotesCommandResult<void>& started);

}  // namespace avno::desktop::notes
