#pragma once
// `notes_index_collection`: indexes one collection under its operation lock and the model
// permit (so no chat generation overlaps it), with "notes-state-changed" views from the start
// through every progress step to the settled state. A task: both waits queue in arrival order
// and hold no thread; the work itself runs on the blocking pool.

#include <cstdint>
#include <string>

#include "desktop/commands/llm/llm_state.h"
#include "desktop/commands/notes/notes_errors.h"
#include "desktop/records/notes_registry_records.h"
#include "libs/assets/asset_store.h"
#include "shell/app.h"
#include "shell/task.h"

namespace avno::desktop::notes {

// Whether the index must be deleted before the run (a forced run probes it by loading it).
NotesCommandResult<bool> notes_index_request_helper(const std::filesystem::path& index_root, const std::string& id,
                                                    bool force, bool has_usable_index);

shell::Task<NotesCommandResult<NotesIndexOutcome>> notes_index_collection(shell::App& app, model::State& models,
                                                                          llm::State& llm, std::string collection_id,
                                                                          bool force, std::uint64_t retrieval_epoch);

}  // namespace avno::desktop::notes
