/*
 * Compares a collection's folder with its index, turns the result into the status users see, and
 * queues an update where the two differ. The comparison only returns a value; applying it is a
 * separate step that writes the status record, fills the index cache and reports pending changes.
 * The start-up coroutine runs both for each registered collection while holding its operation
 * lock, and looks the collection up again after each wait. A separate entry point brings a single
 * note's update forward while the program runs.
 */
#include "desktop/commands/notes/notes_source.h"

#include "assistant/notes/notes_collection_index.h"
#include "assistant/notes/notes_ids.h"
#include "desktop/commands/notes/notes_collection_commands.h"
#include "desktop/commands/notes/notes_folder_checks.h"
#include "desktop/commands/notes/notes_retrieval.h"
#include "desktop/commands/notes/notes_scan.h"
#include "desktop/commands/notes/notes_schedule.h"
#include "desktop/commands/notes/notes_watcher.h"
#include "shell/runtime.h"
#include "shell/task.h"

namespace avno::desktop::notes {
namespace {

using an::NotesIndexErrorKind;

// The revision stored for a note, or nothing if the note is not in the index. The comparison below
// treats it as the SHA-256 of the note's content.
std::optional<std::string> indexed_revision(const an::CollectionIndex& index, const std::string& id) {
  auto it = index.manifest.documents.find(id);
  if (it == index.manifest.documents.end()) return std::nullopt;
  return it->second.revision;
}

}  // namespace

// Any error returned here means that the comparison could not be completed. Differences between
// folder and index are not errors; they are reported through needs_update and changed_documents.
NotesCommandResult<SourceReconciliation> reconcile_collection_source(const std::filesystem::path& index_root,
                                                                     const RegisteredCollection& c) {
  auto root = check_collection_folder(c.source_root);
  if (!root) return fail(std::move(root.error()));
  // The folder may exist and still not be the registered one, for instance if the checked path now
  // resolves elsewhere. Its notes must not be compared with this index.
  if (!same_path(*root, c.source_root)) {
    return fail(CommandError::named("source_changed", "Notes source folder identity changed"));
  }
  auto scanned = scan_notes_folder(c.source_root);
  if (!scanned) return fail(std::move(scanned.error()));
  auto index = an::open_collection_index(index_root, c.id);
  if (!index) {
    // An index in an incompatible format has nothing to compare with. The result asks for an
    // update with the inventory marked incomplete, which apply_source_reconciliation shows as
    // pending.
    if (index.error().kind == NotesIndexErrorKind::incompatible_index) return SourceReconciliation{nullptr, {}, false, true};
    return fail(notes_error_code(std::move(index.error())));
  }
  std::vector<an::IndexedSource> sources;
  for (const auto& n : *scanned) sources.push_back({n.document_id, n.source_size, n.source_modified_at_ms});
  auto plan = an::plan_index_changes(*index, sources, {}, false);
  if (!plan) return fail(notes_error_code(std::move(plan.error())));
  const std::set<std::string> to_index(plan->to_index.begin(), plan->to_index.end());
  SourceReconciliation out;
  // Notes that are in the index but due for removal are enough for an update, even if nothing else
  // differs.
  out.needs_update = !plan->to_remove.empty();
  for (const auto& note : *scanned) {
    const auto& id = note.document_id;
    const auto revision = indexed_revision(*index, id);
    if (to_index.contains(id)) {
      // An indexed note that the plan wants indexed again is known to differ, so its content need
      // not be read here.
      if (revision) {
        out.needs_update = true;
        continue;
      }
      auto doc = read_note_document(c.source_root, id);
      if (!doc) {
        // The note changed between the scan and this read. That is a reason to update, while any
        // other read error ends the comparison.
        if (doc.error().name == "source_changed") {
          out.needs_update = true;
          continue;
        }
        return fail(std::move(doc.error()));
      }
      // A new note counts only if it can be prepared for indexing. One that cannot be would
      // otherwise request an update that could never add it.
      if (an::prepare_notes_document(id, doc->content)) out.needs_update = true;
      continue;
    }
    // From here on the note is not in the plan; without a revision there is nothing to compare its
    // content with.
    if (!revision) continue;
    auto doc = read_note_document(c.source_root, id);
    if (!doc) {
      if (doc.error().name != "source_changed") return fail(std::move(doc.error()));
      out.changed_documents.insert(id);
      continue;
    }
    // The plan saw no reason to index this note, so only its content can reveal an edit that left
    // size and time as they were.
    if (an::sha256_hex(doc->content) != *revision) out.changed_documents.insert(id);
  }
  out.inventory_complete = index->manifest.initial_inventory_complete;
  if (out.inventory_complete) {
    auto loaded = load_collection_index(index_root, c.id);
    if (loaded) {
      out.loaded_index = std::make_shared<const LoadedCollectionIndex>(std::move(*loaded));
    } else if (loaded.error().kind != NotesIndexErrorKind::not_ready) {
      return fail(notes_error_code(std::move(loaded.error())));
    }
  }
  if (!out.changed_documents.empty()) out.needs_update = true;
  return out;
}

void apply_source_reconciliation(shell::App& app, State& state, const std::string& id, const std::string& root,
                                 const NotesCommandResult<SourceReconciliation>& outcome) {
  using S = NotesCollectionStatus;
  // Works on a copy and writes it back whole, so fields not touched here, such as watcher_error,
  // keep the values they had when read.
  CollectionStatusRecord record = get_status_record(state, id);
  if (!outcome) {
    // If the folder itself is gone or replaced, the status is unavailable; otherwise the failure
    // is shown as an error. Document count and index_present stay as they were, so an index that
    // was usable still counts as present.
    record.status = source_folder_unchanged(root) ? S::error : S::unavailable;
    record.last_error = outcome.error().message;
    put_status_record(state, id, std::move(record));
    (void)emit_notes_state_changed(app, state, id);
    return;
  }
  const SourceReconciliation& r = *outcome;
  record.indexing_progress.reset();
  if (r.loaded_index) {
    record.last_updated_ms.reset();
    // The record holds an unsigned time, so a negative file time is left out instead of turning
    // into a huge number.
    if (r.loaded_index->manifest_modified_at_ms && *r.loaded_index->manifest_modified_at_ms >= 0) {
      record.last_updated_ms = static_cast<std::uint64_t>(*r.loaded_index->manifest_modified_at_ms);
    }
    record.indexed_document_count = r.loaded_index->documents.size();
    record.index_present = true;
    record.status = S::ready;
    record.last_error.reset();
  } else {
    record.last_updated_ms.reset();
    record.indexed_document_count = 0;
    record.index_present = false;
    // Without a loaded index, a complete inventory means that no note was usable, which is an
    // error with its own text. An incomplete one means the first indexing has still to finish.
    record.status = r.inventory_complete ? S::error : S::pending;
    record.last_error.reset();
    if (r.inventory_complete) record.last_error = std::string(kNoNotesText);
  }
  put_status_record(state, id, std::move(record));
  if (r.loaded_index) {
    std::lock_guard lock(state.index_cache->mutex);
    cache_loaded_index(state.index_cache->value, id, r.loaded_index);
  }
  // Changes are queued only once the first inventory is complete. Otherwise just the new state is
  // announced, even when needs_update is set.
  if (r.needs_update && r.inventory_complete) {
    note_watcher_changes(app, state, id, r.changed_documents, false);
  } else {
    (void)emit_notes_state_changed(app, state, id);
  }
}

namespace {

// The start-up task: each registered collection in turn, under its operation lock (awaited
// without holding a thread).
shell::Task<void> start_collection_watchers(shell::AppHandle handle) {
  auto state = handle->states().try_state<State>();
  if (!state) co_return;
  std::vector<RegisteredCollection> collections;
  {
    std::lock_guard lock(state->registry->mutex);
    // The list is copied so that the registry mutex is not held across the waits below. The copy
    // can go stale, which is why each collection is looked up again.
    collections = state->registry->value.collections;
  }
  auto& runtime = shell::Runtime::global();
  for (const auto& c : collections) {
    const auto operation_lock = collection_operation_lock(*state, c.id);
    // The permit lives until the end of this loop pass, so starting the watcher, comparing and
    // applying count as one operation on the collection.
    const auto permit = co_await operation_lock->acquire_async();
    // The collection may have been removed while this task waited for the lock.
    if (!find_registered_collection(*state, c.id)) continue;
    auto started = runtime.run_blocking([&] { return start_collection_watcher(*handle, *state, c); });
    // If the blocking call itself could not run, there is no watcher result, so a thread error is
    // settled in its place.
    settle_watcher_start(*state, c.id, started ? *started : NotesCommandResult<void>(fail(kWatcherThread)));
    if (!find_registered_collection(*state, c.id)) continue;
    auto outcome = runtime.run_blocking([&] { return reconcile_collection_source(state->index_root, c); });
    if (!outcome) continue;
    // Applying writes a status record even where none exists, so a collection removed during the
    // comparison would get its record back without this check.
    if (!find_registered_collection(*state, c.id)) continue;
    apply_source_reconciliation(*handle, *state, c.id, c.source_root, *outcome);
  }
}

}  // namespace

// The task receives a shared pointer to the app, which keeps it alive until the coroutine ends.
void start_notes_watcher(shell::App& app) { shell::spawn_task(start_collection_watchers(app.shared_from_this())); }

void recheck_collection_source(shell::App& app, const std::string& id, const std::string& document_id) {
  auto state = app.states().try_state<State>();
  if (!state) return;
  auto c = find_registered_collection(*state, id);
  if (!c) return;
  bool changed = false;
  {
    std::lock_guard lock(state->pending_updates.mutex);
    // Creates an empty pending update if the collection has none yet.
    PendingUpdate& update = state->pending_updates.value[id];
    const std::int64_t now = state->clock();
    // A structural update is not tied to single notes, so the note is not added to it; only its
    // due time is brought forward.
    if (update.structural) {
      if (update.due_ms > now) {
        update.due_ms = now;
        update.forced = false;
        changed = true;
      }
    } else {
      // Suppose a listed note is due at 5000 and this runs at 4000: the update becomes due at
      // 4000. A second call at 4500 adds nothing and finds nothing later than now, so it ends
      // without a re-check. Repeated retrievals of the same stale note therefore cause no repeated
      // work.
      const bool added = update.documents.insert(document_id).second;
      if (added || update.due_ms > now) {
        if (added) ++update.change_count;
        update.due_ms = now;
        update.forced = false;
        changed = true;
      }
    }
  }
  // Called after the mutex has been released, so the re-check is free to take it.
  if (changed) recheck_source_status(app, *state, id, c->source_root);
}

}  // namespace avno::desktop::notes
