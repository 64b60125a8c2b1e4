#pragma once
// Keeping each collection honest about its folder. At start-up, one task goes through the
// registered collections one after the other: it starts the watcher, then compares the folder
// with the index (folder identity, a scan, and the hash of every indexed note whose size and
// time look unchanged, so an edit that restored both is still found) and records what differs
// as a pending update due after the quiet period. While the program runs, retrieval calls
// `recheck_collection_source` when a cited note no longer matches its indexed revision.
//
// Threads: the start-up task runs on the task pool and holds each collection's operation lock
// while it works on it; the comparison runs on the blocking pool and never writes the state.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "desktop/commands/notes/notes_errors.h"
#include "desktop/commands/notes/notes_search.h"
#include "desktop/commands/notes/notes_state.h"
#include "shell/app.h"

namespace avno::desktop::notes {

struct SourceReconciliation {
  std::shared_ptr<const LoadedCollectionIndex> loaded_index;  // when the first inventory is complete
  std::set<std::string> changed_documents;  // same size and time as indexed, other content
  bool inventory_complete = false;
  bool needs_update = false;
};

NotesCommandResult<SourceReconciliation> reconcile_collection_source(const std::filesystem::path& index_root,
                                                                     const RegisteredCollection& collection);
void apply_source_reconciliation(shell::App& app, State& state, const std::string& id, const std::string& root,
                                 const NotesCommandResult<SourceReconciliation>& outcome);
// Marks the note for an update due now and re-checks the folder; emits only when something changed.
void recheck_collection_source(shell::App& app, const std::string& id, const std::string& document_id);

}  // namespace avno::desktop::notes
