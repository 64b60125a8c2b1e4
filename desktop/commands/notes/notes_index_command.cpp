#include "desktop/commands/notes/notes_index_command.h"

#include <chrono>

#include "assistant/model/model_assets.h"
#include "desktop/commands/notes/notes_collection_commands.h"
#include "desktop/commands/notes/notes_folder_checks.h"
#include "desktop/commands/notes/notes_indexing_run.h"
#include "desktop/commands/notes/notes_scan.h"
#include "libs/log/backend_log.h"

namespace avno::desktop::notes {
namespace {

void notes_log(const std::string& message) { log::write_backend_log("Notes", message); }

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::filesystem::path> embedding_model_path(model::State& models) {
  if (!models.store) return std::nullopt;
  const auto asset = ::avno::model::knowledge_embedding_asset();
  if (!assets::is_asset_installed(*models.store, asset)) return std::nullopt;
  return ::avno::model::model_file_path(*models.store, asset);
}

// Stores the run's percent, logs it at every new tenth and emits the view when it changed.
void report_index_progress(shell::App& app, State& state, const std::string& id, const IndexProgress& progress,
                           int& logged_tenth) {
  CollectionStatusRecord record = get_status_record(state, id);
  const bool changed = record.indexing_progress != progress.percent;
  record.indexing_progress = progress.percent;
  put_status_record(state, id, record);
  if (logged_tenth < 0 || progress.percent / 10 != logged_tenth) {
    logged_tenth = progress.percent / 10;
    notes_log("index progress collection=" + id + " percent=" + std::to_string(progress.percent));
  }
  if (changed) (void)emit_notes_state_changed(app, state, id);
}

NotesCommandResult<IndexRunOutcome> run_index_job(IndexRunRequest request, const RegisteredCollection& collection) {
  if (request.epoch->load() != request.expected_epoch) return fail(kIndexingCancelled);
  auto root = check_collection_folder(collection.source_root);
  if (!root) return fail(std::move(root.error()));
  if (!same_path(*root, collection.source_root)) {
    return fail(CommandError::named("source_changed", "Notes source folder identity changed"));
  }
  std::vector<ScanSkip> skipped;
  auto scanned = scan_notes_folder(*root, ScanCancellation{request.epoch, request.expected_epoch}, &skipped);
  if (!scanned) return fail(std::move(scanned.error()));
  request.scanned = std::move(*scanned);
  request.root = *root;
  auto outcome = run_notes_indexing(request);
  if (outcome) outcome->skipped.insert(outcome->skipped.begin(), skipped.begin(), skipped.end());
  return outcome;
}

}  // namespace

NotesCommandResult<NotesIndexOutcome> notes_index_collection(shell::App& app, model::State& models, llm::State& llm,
                                                             const std::string& id, bool force,
                                                             std::uint64_t retrieval_epoch) {
  const auto started = std::chrono::steady_clock::now();
  notes_log("index requested collection=" + id + " force=" + (force ? "true" : "false"));
  auto state = app.states().try_state<State>();
  if (!state) return fail(kNotesUnavailable);
  const auto operation_lock = collection_operation_lock(*state, id);
  const auto operation_permit = operation_lock->acquire();
  auto collection = find_registered_collection(*state, id);
  if (!collection) return fail(std::move(collection.error()));
  const bool updating = has_usable_index(*state, id);
  std::uint64_t claimed_changes = 0;
  std::set<std::string> claimed;
  {
    std::lock_guard lock(state->pending_updates.mutex);
    if (auto it = state->pending_updates.value.find(id); it != state->pending_updates.value.end()) {
      claimed_changes = it->second.change_count;
      claimed = it->second.documents;
    }
  }
  const auto epoch = llm.retrieval_epoch;
  if (auto ok = check_run_current(*epoch, retrieval_epoch); !ok) {
    notes_log("index cancelled before start collection=" + id);
    return fail(kIndexingCancelled);
  }
  llm::PermitGuard model_permit(llm);
  if (epoch->load() != retrieval_epoch) {
    notes_log("index cancelled while waiting collection=" + id);
    return fail(kIndexingCancelled);
  }
  if (auto dropped = llm::set_llm_model_and_context(llm, nullptr, nullptr); !dropped) return fail(dropped.error());
  {
    CollectionStatusRecord record = get_status_record(*state, id);
    if (record.status != NotesCollectionStatus::indexing && record.status != NotesCollectionStatus::updating &&
        !record.indexing_progress) {
      record.indexing_progress = 0;
    }
    record.status = updating ? NotesCollectionStatus::updating : NotesCollectionStatus::indexing;
    record.last_error.reset();
    put_status_record(*state, id, record);
  }
  notes_log("index started collection=" + id + " updating=" + (updating ? "true" : "false") + " rebuild=false");
  (void)emit_notes_state_changed(app, *state, id);

  int logged_tenth = -1;
  IndexRunRequest request;
  request.index_root = state->index_root;
  request.collection_id = id;
  request.claimed = std::move(claimed);
  request.full_rescan = force;
  request.epoch = epoch.get();
  request.expected_epoch = retrieval_epoch;
  request.embedding_model = embedding_model_path(models);
  request.resource_dir = app.paths().resource_dir();
  request.progress = [&](const IndexProgress& p) { report_index_progress(app, *state, id, p, logged_tenth); };
  auto outcome = run_index_job(std::move(request), *collection);
  if (!outcome) {
    (void)record_indexing_stop(app, *state, id, claimed_changes, outcome.error());
    return fail(std::move(outcome.error()));
  }
  for (const auto& skip : outcome->skipped) {
    notes_log("note skipped collection=" + id + " document=" + skip.path + " reason=" + skip.reason);
  }
  drop_cached_index(*state, id);
  (void)sweep_collection_index(*state, id);
  const bool complete = !outcome->changed_note;
  bool settled = false;
  {
    std::lock_guard lock(state->pending_updates.mutex);
    auto it = state->pending_updates.value.find(id);
    if (complete && (it == state->pending_updates.value.end() || it->second.change_count == claimed_changes)) {
      if (it != state->pending_updates.value.end()) state->pending_updates.value.erase(it);
      settled = true;
    }
  }
  CollectionStatusRecord record = get_status_record(*state, id);
  record.indexing_progress.reset();
  record.indexed_document_count = outcome->indexed;
  if (settled) {
    record.last_updated_ms = static_cast<std::uint64_t>(now_ms());
    record.index_present = outcome->indexed > 0;
    record.status = outcome->indexed > 0 ? NotesCollectionStatus::ready : NotesCollectionStatus::error;
    if (outcome->indexed == 0) record.last_error = std::string(kNoNotesText);
  } else {
    record.status = NotesCollectionStatus::pending;
  }
  put_status_record(*state, id, record);
  (void)emit_notes_state_changed(app, *state, id);
  auto view = notes_collection_view(*state, id);
  if (!view) return fail(std::move(view.error()));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  notes_log("index completed collection=" + id + " indexed=" + std::to_string(outcome->indexed) +
            " needs_rerun=" + (settled ? "false" : "true") + " elapsed_ms=" + std::to_string(elapsed));
  return NotesIndexOutcome{std::move(*view), !settled};
}

}  // namespace avno::desktop::notes
