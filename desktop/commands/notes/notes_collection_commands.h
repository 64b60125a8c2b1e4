#pragma once
// The collection commands of Your Notes: register a folder, unregister one (its derived index
// deleted), list every collection's view; plus the collection-level operations the indexing
// command uses and the one place "notes-state-changed" is emitted from.
//
// Threads: add and remove do blocking work (run them on a pool thread, never the event loop);
// list touches memory only and may run on the event loop. Every mutex of the notes state is
// taken one at a time.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/commands/notes/notes_errors.h"
#include "desktop/commands/notes/notes_state.h"
#include "shell/app.h"
#include "shell/task.h"

namespace avno::desktop::notes {

// Emits the collection's current view to every window; not_found when it is no longer registered.
NotesCommandResult<void> emit_notes_state_changed(shell::App& app, State& state, const std::string& id);

// The commands (the bridge supplies the application handle).
NotesCommandResult<NotesCollectionView> notes_add_collection(shell::App& app, const std::string& source_root);
// A task: it waits for the collection's operation lock in arrival order without holding a thread.
shell::Task<NotesCommandResult<void>> notes_remove_collection(shell::App& app, std::string collection_id);
NotesCommandResult<std::vector<NotesCollectionView>> notes_list_collections(shell::App& app);
// Opens a cited note with the desktop's default application, after proving it is a note of a
// registered collection and still the cited revision.
NotesCommandResult<void> notes_open_document(shell::App& app, const std::string& collection_id,
                                             const std::string& document_id, const std::string& indexed_revision);
// The checks of notes_open_document; the note's path inside the collection.
NotesCommandResult<std::filesystem::path> verify_cited_note(State& state, const std::string& collection_id,
                                                           const std::string& document_id,
                                                           const std::string& indexed_revision);
// For retrieval that found the index unusable: drops the cached index and schedules an
// immediate rebuild. Never fails; an unregistered collection is left alone.
void invalidate_collection_index(shell::App& app, State& state, const std::string& id);

// The registration and removal themselves, on a canonical folder and a registered ID.
NotesCommandResult<NotesCollectionView> add_notes_collection(shell::App& app, State& state,
                                                             const std::string& canonical_folder);
NotesCommandResult<void> remove_notes_collection(State& state, const std::string& collection_id);

// Deletes the collection's index folder; a folder already gone counts as removed. No path is
// built from an ID that is not a UUID.
assistant::notes::NotesResult<void> remove_collection_index(const std::filesystem::path& index_root,
                                                            const std::string& collection_id);
// cancelled "Notes indexing cancelled" once the counter moved on from `expected`.
NotesCommandResult<void> check_run_current(const std::atomic<std::uint64_t>& counter, std::uint64_t expected);
// Settles the status of a collection whose run ended with `error`, logs and emits its view.
NotesCommandResult<void> record_indexing_stop(shell::App& app, State& state, const std::string& id,
                                              std::uint64_t claimed_change_count, const CommandError& error);
// Removes shard folders the collection's manifest does not name.
assistant::notes::NotesResult<void> sweep_collection_index(State& state, const std::string& id);

}  // namespace avno::desktop::notes
