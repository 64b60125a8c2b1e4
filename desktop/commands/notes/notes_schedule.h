#pragma once
// Update scheduling: every recorded change joins the collection's pending update, which falls
// due the state's quiet period (300000 ms unless a test shortens it) after the last change. Nothing
// runs an update when it falls due; `notes_index_collection` claims it (refusing an unforced claim
// of an indexed collection before then with not_due) and settles it afterwards, so changes that
// arrive during a run stay pending. The clock is the notes state's, so tests can move it. Memory
// only (apart from one folder check); any thread. Lock order: pending updates, then status.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/commands/notes/notes_errors.h"
#include "desktop/commands/notes/notes_state.h"
#include "shell/app.h"

namespace avno::desktop::notes {

inline constexpr FixedNotesError kNotDue{"not_due", "Notes update is waiting for the quiet period"};

struct UpdateClaim {
  std::vector<std::string> documents;
  std::uint64_t change_count = 0;
  bool full_rescan = false;
  bool immediate = false;  // the index is rebuilt
};

struct IndexProgress {
  std::uint64_t processed = 0;
  std::uint64_t indexed = 0;
  std::uint64_t total = 0;
  std::uint8_t percent = 0;
};

struct UpdateSettlement {
  bool needs_rerun = false;
  bool settled = false;
};

// Merges one batch of changes: due moves to now + the quiet period (now when immediate).
void record_pending_changes(PendingUpdate& update, std::int64_t now_ms,
                            std::int64_t quiet_period_ms, const std::set<std::string>& documents,
                            bool structural);
// Records changes of a registered collection, re-checks its folder, stores its status and emits
// its view. A collection that is not registered is left alone.
void mark_collection_changed(shell::App& app, State& state, const std::string& id, const std::string& document_id,
                             bool structural);
void note_watcher_changes(shell::App& app, State& state, const std::string& id, const std::set<std::string>& documents,
                          bool structural);
NotesCommandResult<UpdateClaim> claim_collection_update(State& state, const std::string& id, bool force,
                                                        bool respect_quiet_period);
// After a run: the pending documents become the run's leftovers, unless changes arrived meanwhile.
void keep_pending_documents(State& state, const std::string& id, std::uint64_t claimed_change_count,
                            const std::vector<std::string>& documents);
// Settles the status after a successful run that left `indexed` notes in the manifest.
UpdateSettlement finish_collection_update(State& state, const std::string& id, std::uint64_t claimed_change_count,
                                          std::uint64_t indexed, bool note_changed, bool had_index,
                                          std::optional<std::int64_t> completion_ms);
// Stores a running run's percent, logs the first, every new tenth and 100, and emits the view.
void report_index_progress(shell::App& app, State& state, const std::string& id, const IndexProgress& progress);
// The folder re-check after recorded changes: gone folders show "unavailable", found ones come back.
void recheck_source_status(shell::App& app, State& state, const std::string& id, const std::string& root);

}  // namespace avno::desktop::notes
