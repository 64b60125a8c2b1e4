/*
 * Registers, lists and removes note folders, opens cited notes and settles a collection's status
 * when its index is dropped or a run stops. The registry write comes first in both registering and
 * removing: only when it succeeds are the status, watcher, pending update and index entries
 * touched. These live in separate maps under separate mutexes, each locked in its own short block.
 * Views are built from that state, so a status has to be stored before the change event is
 * emitted.
 */
#include "desktop/commands/notes/notes_collection_commands.h"

#include <system_error>

#include "assistant/notes/notes_ids.h"
#include "assistant/notes/notes_index_files.h"
#include "desktop/commands/notes/notes_folder_checks.h"
#include "desktop/commands/notes/notes_watcher.h"
#include "libs/json/schema.h"
#include "libs/log/backend_log.h"
#include "libs/random/random.h"
#include "shell/runtime.h"

namespace avno::desktop::notes {
namespace {

namespace fs = std::filesystem;

void notes_log(const std::string& message) { log::write_backend_log("Notes", message); }

constexpr FixedNotesError kOutsideScope{"io_scope", "Notes folder is outside the allowed filesystem scope"};
constexpr FixedNotesError kUnsupportedNote{"invalid_document", "Unsupported note document"};
constexpr FixedNotesError kCitedNoteChanged{"source_changed", "Source note changed after this answer was generated"};
constexpr FixedNotesError kOpenFailed{"open_failed", "Source note could not be opened"};
constexpr FixedNotesError kCitedNoteMissing{"not_found", "Source note no longer exists"};
constexpr FixedNotesError kVerificationThread{"io_thread", "Source note verification task failed"};
constexpr FixedNotesError kRegistrationThread{"io_thread", "Notes folder registration task failed"};
constexpr FixedNotesError kRemovalThread{"io_thread", "Notes folder removal task failed"};

}  // namespace

NotesCommandResult<void> emit_notes_state_changed(shell::App& app, State& state, const std::string& id) {
  // The view is read from the state at this moment, so callers store their changes first. If it
  // cannot be built, no event goes out and the caller gets the error.
  auto view = notes_collection_view(state, id);
  if (!view) return fail(std::move(view.error()));
  app.emit("notes-state-changed", json::to_text(*view));
  return {};
}

NotesCommandResult<NotesCollectionView> register_folder(shell::App& app, const std::string& source_root);

NotesCommandResult<NotesCollectionView> notes_add_collection(shell::App& app, const std::string& source_root) {
  // Two results come back nested: an empty outer one means the pool task itself failed and becomes
  // io_thread, while the inner one is register_folder's own answer, passed on as it is.
  auto done = shell::Runtime::global().run_blocking([&] { return register_folder(app, source_root); });
  if (!done) return fail(kRegistrationThread);
  return std::move(*done);
}

NotesCommandResult<NotesCollectionView> register_folder(shell::App& app, const std::string& source_root) {
  // The scope test and the registry use the path this check returns, not the text the caller sent.
  auto canonical = check_collection_folder(source_root);
  if (!canonical) return fail(std::move(canonical.error()));
  // Only folders the user picked in the app's own chooser (or dropped) are in the page's scope.
  if (!app.plugins().file_scope().allows(*canonical)) return fail(kOutsideScope);
  auto state = app.states().try_state<State>();
  if (!state) return fail(kNotesUnavailable);
  return add_notes_collection(app, *state, *canonical);
}

NotesCommandResult<NotesCollectionView> add_notes_collection(shell::App& app, State& state,
                                                             const std::string& canonical_folder) {
  if (auto outside = check_outside_notes_storage(canonical_folder, state.index_root); !outside) {
    return fail(std::move(outside.error()));
  }
  const std::string id = random::uuid_v4().to_string();
  {
    // The overlap check and the write share one lock, so two registrations running at once cannot
    // both pass the check with overlapping folders.
    std::lock_guard lock(state.registry->mutex);
    RegistryStore& store = state.registry->value;
    if (auto overlap = check_collection_overlap(store.collections, canonical_folder); !overlap) {
      return fail(std::move(overlap.error()));
    }
    // The change is made on a copy. If writing fails, the function returns before a status record
    // or a watcher exists for the new ID.
    RegistryFile next{store.schema_version, store.collections};
    next.collections.push_back({id, canonical_folder});
    if (auto written = write_notes_registry(store, next); !written) return fail(std::move(written.error()));
  }
  put_status_record(state, id, CollectionStatusRecord{});
  // A failed watcher start does not undo the registration: the outcome goes to
  // settle_watcher_start and the view is still returned.
  settle_watcher_start(state, id, start_collection_watcher(app, state, {id, canonical_folder}));
  auto view = notes_collection_view(state, id);
  if (!view) return view;
  notes_log("collection registered collection=" + id);
  return view;
}

// The ID is taken by value because the task can suspend at the permit, and a reference to the
// caller's string could dangle by the time it resumes. The application is held by reference and
// must outlive the task.
shell::Task<NotesCommandResult<void>> notes_remove_collection(shell::App& app, std::string collection_id) {
  auto state = app.states().try_state<State>();
  if (!state) co_return fail(kNotesUnavailable);
  const auto operation_lock = collection_operation_lock(*state, collection_id);
  // The permit is a local of the task, so it is held until the blocking removal has finished.
  // Locals are destroyed in reverse order, so it is given back before the operation_lock handle
  // goes.
  const auto permit = co_await operation_lock->acquire_async();
  auto done = shell::Runtime::global().run_blocking([&] { return remove_notes_collection(*state, collection_id); });
  if (!done) co_return fail(kRemovalThread);
  co_return std::move(*done);
}

NotesCommandResult<void> remove_notes_collection(State& state, const std::string& collection_id) {
  if (auto found = find_registered_collection(state, collection_id); !found) return fail(std::move(found.error()));
  {
    std::lock_guard lock(state.registry->mutex);
    RegistryStore& store = state.registry->value;
    // The new registry holds every entry except this one. If it cannot be written, the function
    // returns with the watcher, status and index still in place.
    RegistryFile next{store.schema_version, {}};
    for (const auto& c : store.collections) {
      if (c.id != collection_id) next.collections.push_back(c);
    }
    if (auto written = write_notes_registry(store, next); !written) return fail(std::move(written.error()));
  }
  // The watcher is moved out under the lock but destroyed after the lock is released, so its
  // shutdown does not run with the watchers mutex held. It stops before the batches and pending
  // updates are erased, so it is not still running while they go.
  std::unique_ptr<CollectionWatcher> watcher;
  {
    std::lock_guard lock(state.watchers.mutex);
    if (auto it = state.watchers.value.find(collection_id); it != state.watchers.value.end()) {
      watcher = std::move(it->second);
      state.watchers.value.erase(it);
    }
  }
  watcher.reset();  // stops watching
  {
    std::lock_guard lock(state.watcher_batches.mutex);
    state.watcher_batches.value.erase(collection_id);
  }
  {
    std::lock_guard lock(state.pending_updates.mutex);
    state.pending_updates.value.erase(collection_id);
  }
  drop_cached_index(state, collection_id);
  {
    std::lock_guard lock(state.statuses->mutex);
    state.statuses->value.erase(collection_id);
  }
  // The registry no longer names the collection by now, so a folder that cannot be deleted is only
  // logged and the removal still succeeds.
  if (auto removed = remove_collection_index(state.index_root, collection_id); !removed) {
    notes_log("removed collection but could not clean derived index collection=" + collection_id +
              " error=" + removed.error().detail);
  }
  {
    std::lock_guard lock(state.operation_locks.mutex);
    state.operation_locks.value.erase(collection_id);
  }
  notes_log("collection removed collection=" + collection_id);
  return {};
}

NotesCommandResult<std::vector<NotesCollectionView>> notes_list_collections(shell::App& app) {
  auto state = app.states().try_state<State>();
  if (!state) return fail(kNotesUnavailable);
  std::vector<RegisteredCollection> registered;
  {
    std::lock_guard lock(state->registry->mutex);
    // A disabled registry gives an error with its stored reason instead of an empty list, which
    // would look as if no folder had been added.
    if (state->registry->value.disabled_reason) {
      return fail(CommandError::named(kIncompatibleRegistry.code, *state->registry->value.disabled_reason));
    }
    registered = state->registry->value.collections;
  }
  std::map<std::string, CollectionStatusRecord> records;
  {
    std::lock_guard lock(state->statuses->mutex);
    records = state->statuses->value;
  }
  std::vector<NotesCollectionView> views;
  // Registry and statuses were copied under their own locks, one after the other, so the views are
  // not one atomic snapshot. A collection without a status record gets a default one, and one
  // without a pending update gets no due time.
  std::lock_guard lock(state->pending_updates.mutex);
  for (const auto& c : registered) {
    auto record = records.find(c.id);
    auto pending = state->pending_updates.value.find(c.id);
    std::optional<std::int64_t> due;
    if (pending != state->pending_updates.value.end()) due = pending->second.due_ms;
    views.push_back(make_collection_view(c, record == records.end() ? CollectionStatusRecord{} : record->second, due));
  }
  return views;
}

NotesCommandResult<std::filesystem::path> verify_cited_note(State& state, const std::string& collection_id,
                                                           const std::string& document_id,
                                                           const std::string& indexed_revision) {
  auto collection = find_registered_collection(state, collection_id);
  if (!collection) return fail(std::move(collection.error()));
  auto note = read_note_document(collection->source_root, document_id);
  if (!note) {
    // The read reports a note that is gone like one that changed under it (for indexing both
    // mean "read it again"); an answer's source that is gone is no longer available.
    std::error_code ec;
    // The status call with an error code does not throw. Only a path that is really absent turns
    // source_changed into not_found; any other outcome keeps the error of the read.
    if (note.error().name == "source_changed" &&
        fs::status(fs::path(collection->source_root) / document_id, ec).type() == fs::file_type::not_found) {
      return fail(kCitedNoteMissing);
    }
    return fail(std::move(note.error()));
  }
  // A note name that links to a script or launcher must not reach that type's handler: the file
  // actually read must be a note too, and that file is what gets opened.
  if (!is_note_file(note->path) || !is_note_file(note->final_path)) return fail(kUnsupportedNote);
  // The hash is taken from the content just read, so a single changed byte since indexing refuses
  // the note.
  if (assistant::notes::sha256_hex(note->content) != indexed_revision) return fail(kCitedNoteChanged);
  return note->final_path;
}

NotesCommandResult<void> notes_open_document(shell::App& app, const std::string& collection_id,
                                             const std::string& document_id, const std::string& indexed_revision) {
  auto state = app.states().try_state<State>();
  if (!state) return fail(kNotesUnavailable);
  auto verified = shell::Runtime::global().run_blocking(
      [&] { return verify_cited_note(*state, collection_id, document_id, indexed_revision); });
  if (!verified) return fail(kVerificationThread);
  auto& path = *verified;
  if (!path) return fail(std::move(path.error()));
  // The opener takes the path as one argument; no shell is involved.
  if (auto opened = app.open_external(path->string(), true); !opened) {
    // The opener's own error text goes to the log only; the caller gets the fixed open_failed
    // message.
    notes_log("note open failed collection=" + collection_id + " error=" + opened.error());
    return fail(kOpenFailed);
  }
  return {};
}

void invalidate_collection_index(shell::App& app, State& state, const std::string& id) {
  // This has to come first: the map lookup by index further down would otherwise create a pending
  // update for an unknown ID.
  if (!find_registered_collection(state, id)) return;
  drop_cached_index(state, id);
  {
    std::lock_guard lock(state.pending_updates.mutex);
    PendingUpdate& update = state.pending_updates.value[id];
    // An update that is already immediate keeps its due time and count. For example, a call at
    // clock 1000 sets due_ms to 1000 and adds one to change_count; a second call at 1500 changes
    // neither, so repeated calls cannot push the rebuild back.
    if (!update.immediate) {
      update.immediate = true;
      update.forced = false;
      update.due_ms = state.clock();
      ++update.change_count;
    }
  }
  // The flag puts the event off until the statuses mutex is released, because emitting builds the
  // view from the state again. Without a status record nothing is emitted.
  bool emit = false;
  {
    std::lock_guard lock(state.statuses->mutex);
    if (auto it = state.statuses->value.find(id); it != state.statuses->value.end()) {
      it->second.status = NotesCollectionStatus::pending;
      it->second.index_present = false;
      it->second.indexing_progress.reset();
      it->second.last_error.reset();
      emit = true;
    }
  }
  if (emit) (void)emit_notes_state_changed(app, state, id);
}

assistant::notes::NotesResult<void> remove_collection_index(const fs::path& index_root,
                                                            const std::string& collection_id) {
  if (auto valid = assistant::notes::collection_id_is_uuid(collection_id); !valid) return valid;
  auto removed = assistant::notes::remove_path(index_root / collection_id);
  if (!removed && removed.error().is_not_found()) return {};
  return removed;
}

NotesCommandResult<void> check_run_current(const std::atomic<std::uint64_t>& counter, std::uint64_t expected) {
  // Any difference counts, not only a higher value: a run that started at 4 is cancelled once the
  // counter reads 5.
  if (counter.load() != expected) return fail(kIndexingCancelled);
  return {};
}

NotesCommandResult<void> record_indexing_stop(shell::App& app, State& state, const std::string& id,
                                              std::uint64_t claimed_change_count, const CommandError& error) {
  // An error without a name becomes an empty code, which matches no branch below: the status stays
  // error with the message kept, and the log says "unknown".
  const std::string code = error.name.value_or("");
  NotesCollectionStatus status = NotesCollectionStatus::error;
  std::optional<std::string> last_error = error.message;
  // A cancelled run is not a failure, so the collection goes back to pending and shows no error.
  if (code == "cancelled") {
    status = NotesCollectionStatus::pending;
    last_error.reset();
  } else if (code == "unavailable" || code == "source_changed") {
    status = NotesCollectionStatus::unavailable;
  } else if (code == "source_unavailable") {
    status = NotesCollectionStatus::unavailable;
    bool changed_meanwhile = false;
    {
      std::lock_guard lock(state.pending_updates.mutex);
      auto it = state.pending_updates.value.find(id);
      // Compares the count the run claimed with the present one: claimed 3 and now 5 means changes
      // arrived during the run. A missing entry counts as no change.
      changed_meanwhile = it != state.pending_updates.value.end() && it->second.change_count != claimed_change_count;
    }
    auto collection = find_registered_collection(state, id);
    // Back to pending only if changes arrived and the folder itself still checks out; otherwise
    // the collection stays unavailable with its message.
    if (changed_meanwhile && collection && source_folder_unchanged(collection->source_root)) {
      status = NotesCollectionStatus::pending;
      last_error.reset();
    }
  }
  // Starting from the stored record keeps the fields not set here, while the progress of the ended
  // run is cleared.
  CollectionStatusRecord record = get_status_record(state, id);
  record.status = status;
  record.last_error = std::move(last_error);
  record.indexing_progress.reset();
  put_status_record(state, id, std::move(record));
  notes_log("index stopped collection=" + id + " reason=" + (code.empty() ? std::string("unknown") : code));
  return emit_notes_state_changed(app, state, id);
}

assistant::notes::NotesResult<void> sweep_collection_index(State& state, const std::string& id) {
  using assistant::notes::NotesIndexError;
  if (auto valid = assistant::notes::collection_id_is_uuid(id); !valid) return valid;
  std::error_code ec;
  // Resolving the path needs an existing folder, so a missing index ends here as an io error
  // before any manifest is read.
  const fs::path folder = fs::canonical(state.index_root / id, ec);
  if (ec) return std::unexpected(NotesIndexError::io(ec));
  auto manifest = assistant::notes::read_notes_manifest_with_backup(folder, id, false);
  // Without a readable manifest there is no list of documents to keep, so the function returns
  // before anything is swept.
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return assistant::notes::sweep_notes_documents(folder, manifest->manifest.documents);
}

}  // namespace avno::desktop::notes
