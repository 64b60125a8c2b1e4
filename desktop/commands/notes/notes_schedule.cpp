/*
 * Tracks, for each collection, the changes waiting to be indexed and the status shown for it.
 * Recorded changes merge into one pending entry whose count grows with each batch. A claim copies
 * that entry and leaves it in place, and the run hands the claimed count back when it ends. An
 * equal count means nothing arrived meanwhile, so the entry can be narrowed to leftovers or
 * erased; a different count keeps it for another run.
 */
#include "desktop/commands/notes/notes_schedule.h"

#include <limits>

#include "desktop/commands/notes/notes_collection_commands.h"
#include "desktop/commands/notes/notes_folder_checks.h"
#include "libs/log/backend_log.h"

namespace avno::desktop::notes {

void record_pending_changes(PendingUpdate& update, std::int64_t now_ms,
                            std::int64_t quiet_period_ms, const std::set<std::string>& documents,
                            bool structural) {
  update.documents.insert(documents.begin(), documents.end());
  update.structural = update.structural || structural;
  // An immediate update stays due at once, however many changes follow. Otherwise the sum is
  // capped at the largest value instead of overflowing, which relies on a quiet period that is not
  // negative.
  if (update.immediate) {
    update.due_ms = now_ms;
  } else if (now_ms > std::numeric_limits<std::int64_t>::max() - quiet_period_ms) {
    update.due_ms = std::numeric_limits<std::int64_t>::max();
  } else {
    update.due_ms = now_ms + quiet_period_ms;
  }
  // Counts batches, not documents: two documents in one call add one.
  ++update.change_count;
  // A new change ends an earlier force, so unforced claims wait again.
  update.forced = false;
}

void recheck_source_status(shell::App& app, State& state, const std::string& id, const std::string& root) {
  const bool there = source_folder_unchanged(root);
  CollectionStatusRecord record = get_status_record(state, id);
  using S = NotesCollectionStatus;
  if (there) {
    // Only these two states are lifted, to ready with an index and to pending without one; a
    // running index keeps its status.
    if (record.status == S::unavailable || record.status == S::error) {
      record.status = record.index_present ? S::ready : S::pending;
    }
    record.last_error.reset();
  } else {
    // A run in progress keeps its status here too and only gains the error text.
    if (record.status != S::indexing && record.status != S::updating) record.status = S::unavailable;
    record.last_error = std::string(kSourceFolderUnavailableText);
  }
  put_status_record(state, id, std::move(record));
  (void)emit_notes_state_changed(app, state, id);
}

void note_watcher_changes(shell::App& app, State& state, const std::string& id, const std::set<std::string>& documents,
                          bool structural) {
  auto collection = find_registered_collection(state, id);
  if (!collection) return;
  const std::int64_t now = state.clock();
  {
    // The lock covers the merge alone and is released before the folder check and the event.
    std::lock_guard lock(state.pending_updates.mutex);
    record_pending_changes(state.pending_updates.value[id], now, state.quiet_period_ms, documents,
                           structural);
  }
  recheck_source_status(app, state, id, collection->source_root);
}

void mark_collection_changed(shell::App& app, State& state, const std::string& id, const std::string& document_id,
                             bool structural) {
  note_watcher_changes(app, state, id, {document_id}, structural);
}

NotesCommandResult<UpdateClaim> claim_collection_update(State& state, const std::string& id, bool force,
                                                        bool respect_quiet_period) {
  std::lock_guard lock(state.pending_updates.mutex);
  auto it = state.pending_updates.value.find(id);
  // With nothing pending the claim passes with count 0. A change recorded during the run makes the
  // count at least 1, so the run is then seen as outdated.
  if (it == state.pending_updates.value.end()) return UpdateClaim{{}, 0, force, false};
  PendingUpdate& update = it->second;
  // Stays set after this claim, so later unforced claims pass as well until the next change.
  if (force) update.forced = true;
  // An update whose due time equals the clock is already due.
  if (!force && respect_quiet_period && !update.forced && update.due_ms > state.clock()) return fail(kNotDue);
  return UpdateClaim{{update.documents.begin(), update.documents.end()}, update.change_count,
                     force || update.structural, update.immediate};
}

void keep_pending_documents(State& state, const std::string& id, std::uint64_t claimed_change_count,
                            const std::vector<std::string>& documents) {
  std::lock_guard lock(state.pending_updates.mutex);
  auto it = state.pending_updates.value.find(id);
  // Newer changes were merged into the claimed documents, so the set is left whole and nothing is
  // lost.
  if (it == state.pending_updates.value.end() || it->second.change_count != claimed_change_count) return;
  it->second.documents = {documents.begin(), documents.end()};
  it->second.structural = false;
}

UpdateSettlement finish_collection_update(State& state, const std::string& id, std::uint64_t claimed_change_count,
                                          std::uint64_t indexed, bool note_changed, bool had_index,
                                          std::optional<std::int64_t> completion_ms) {
  using S = NotesCollectionStatus;
  // Held to the end, so that no change can be recorded between the count comparison and the stored
  // status.
  std::lock_guard lock(state.pending_updates.mutex);
  auto it = state.pending_updates.value.find(id);
  // A missing entry also counts as current, as after a claim with nothing pending.
  const bool current = it == state.pending_updates.value.end() || it->second.change_count == claimed_change_count;
  const bool settled = current && !note_changed;
  if (settled && it != state.pending_updates.value.end()) state.pending_updates.value.erase(it);
  CollectionStatusRecord record = get_status_record(state, id);
  if (settled) {
    record.index_present = indexed > 0;
    record.last_updated_ms.reset();
    if (indexed > 0 && completion_ms && *completion_ms >= 0) record.last_updated_ms = static_cast<std::uint64_t>(*completion_ms);
  }
  // Progress survives only when a first indexing was overtaken by changes, the case that asks for
  // a rerun.
  if (had_index || current) record.indexing_progress.reset();
  record.indexed_document_count = indexed;
  if (settled) {
    record.status = indexed > 0 ? S::ready : S::error;
  } else {
    // Example: claimed at count 1, now 2. Without an earlier index the status stays indexing and a
    // rerun is needed; with one it becomes pending and the update waits. A note that changed
    // during a current run also gives pending.
    record.status = had_index || current ? S::pending : S::indexing;
  }
  record.last_error.reset();
  if (settled && indexed == 0) record.last_error = std::string(kNoNotesText);
  put_status_record(state, id, std::move(record));
  return {!(had_index || current), settled};
}

void report_index_progress(shell::App& app, State& state, const std::string& id, const IndexProgress& progress) {
  using S = NotesCollectionStatus;
  CollectionStatusRecord record = get_status_record(state, id);
  // A report that comes after the run has ended must not overwrite the final status.
  if (record.status != S::indexing && record.status != S::updating) return;
  const auto before = record.indexing_progress;
  // An empty value equals no percent, so a first report of 0 is still stored.
  if (before == progress.percent) return;
  record.indexing_progress = progress.percent;
  record.indexed_document_count = progress.indexed;
  put_status_record(state, id, std::move(record));
  // Integer division finds the tenth: 19 to 20 goes from 1 to 2 and is logged, 5 to 6 stays at 0
  // and is not.
  if (!before || progress.percent == 100 || progress.percent / 10 != *before / 10) {
    log::write_backend_log("Notes", "index progress collection=" + id + " percent=" + std::to_string(progress.percent) +
                                        " processed=" + std::to_string(progress.processed) +
                                        " indexed=" + std::to_string(progress.indexed) +
                                        " total=" + std::to_string(progress.total));
  }
  (void)emit_notes_state_changed(app, state, id);
}

}  // namespace avno::desktop::notes
