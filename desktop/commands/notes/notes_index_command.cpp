/*
 * Indexes one collection from request to finished view. The coroutine takes the collection's
 * operation lock, repairs the watcher, decides whether a rebuild is needed and claims the pending
 * changes; only then does it wait for the model permit. The scan and indexing run on the blocking
 * pool, after which the new index is loaded, the claim is settled and the cache updated. The
 * retrieval epoch passed in by the caller ties these steps together: once the shared value
 * differs, the run stops as cancelled.
 */
#include "desktop/commands/notes/notes_index_command.h"

#include <chrono>

#include "assistant/model/model_assets.h"
#include "desktop/commands/notes/notes_collection_commands.h"
#include "desktop/commands/notes/notes_folder_checks.h"
#include "desktop/commands/notes/notes_indexing_run.h"
#include "desktop/commands/notes/notes_retrieval.h"
#include "desktop/commands/notes/notes_scan.h"
#include "desktop/commands/notes/notes_schedule.h"
#include "desktop/commands/notes/notes_watcher.h"
#include "libs/log/backend_log.h"
#include "shell/runtime.h"

namespace avno::desktop::notes {
namespace {

void command_notes_log(const std::string& message) { log::write_backend_log("Notes", message); }

// Empty when there is no model store or the embedding model is not installed; the run is still
// started and receives the empty value.
std::optional<std::filesystem::path> embedding_model_path(model::State& models) {
  if (!models.store) return std::nullopt;
  const auto asset = ::avno::model::knowledge_embedding_asset();
  if (!assets::is_asset_installed(*models.store, asset)) return std::nullopt;
  return ::avno::model::model_file_path(*models.store, asset);
}

constexpr FixedNotesError kIndexThread{"index_thread", "Notes indexing task failed"};

// Does the disk and embedding work of one run and returns what was indexed. The request arrives
// without a root and scan result, which are filled in here.
NotesCommandResult<IndexRunOutcome> run_index_job(IndexRunRequest request, const RegisteredCollection& collection,
                                                  bool rebuild) {
  // The job may have waited for a thread, so the epoch is compared again before the disk is
  // touched.
  if (request.epoch->load() != request.expected_epoch) return fail(kIndexingCancelled);
  auto root = check_collection_folder(collection.source_root);
  if (!root) return fail(std::move(root.error()));
  // The folder can still be valid yet resolve elsewhere, for example when a parent became a link;
  // indexing it would file another folder's notes under this collection.
  if (!same_path(*root, collection.source_root)) {
    return fail(CommandError::named("source_changed", "Notes source folder identity changed"));
  }
  std::vector<ScanSkip> skipped;
  auto scanned = scan_notes_folder(*root, ScanCancellation{request.epoch, request.expected_epoch}, &skipped);
  if (!scanned) return fail(std::move(scanned.error()));
  // The old index is removed only after the scan has succeeded, so an unreadable folder or a
  // cancelled scan leaves it in place.
  if (rebuild) {
    if (auto removed = remove_collection_index(request.index_root, collection.id); !removed) {
      return fail(notes_error_code(std::move(removed.error())));
    }
  }
  request.scanned = std::move(*scanned);
  request.root = *root;
  auto outcome = run_notes_indexing(request);
  // Notes skipped by the scan go ahead of those skipped while indexing, so the log follows the
  // order of the work.
  if (outcome) outcome->skipped.insert(outcome->skipped.begin(), skipped.begin(), skipped.end());
  return outcome;
}

}  // namespace

// True means the stored index must be removed and built anew; false means the run can work with
// what is there. An index that loads is never rebuilt, even when forced.
NotesCommandResult<bool> notes_index_request_helper(const std::filesystem::path& index_root, const std::string& id,
                                                    bool force, bool has_usable_index) {
  using K = assistant::notes::NotesIndexErrorKind;
  if (!force && has_usable_index) return false;
  auto loaded = load_collection_index(index_root, id);
  if (loaded) return false;
  const auto kind = loaded.error().kind;
  // Without force, only an incompatible index asks for a rebuild; other load failures yield false
  // and are not reported.
  if (!force) return kind == K::incompatible_index;
  if (kind == K::not_ready) return false;
  // A forced request replaces an index that is missing, damaged or unreadable as JSON. What
  // remains, such as an I/O failure, is returned as an error instead of deleting data that may be
  // intact.
  if (loaded.error().is_not_found() || kind == K::invalid_index || kind == K::incompatible_index || kind == K::json) {
    return true;
  }
  return fail(notes_error_code(std::move(loaded.error())));
}

shell::Task<NotesCommandResult<NotesIndexOutcome>> notes_index_collection(shell::App& app, model::State& models,
                                                                          llm::State& llm, std::string id, bool force,
                                                                          std::uint64_t retrieval_epoch) {
  const auto started = std::chrono::steady_clock::now();
  command_notes_log("index requested collection=" + id + " force=" + (force ? "true" : "false"));
  auto state = app.states().try_state<State>();
  if (!state) co_return fail(kNotesUnavailable);
  // Held until the coroutine ends, so that two runs for one collection do not overlap. The
  // registry is read only after the wait, since the collection may have been removed meanwhile.
  const auto operation_lock = collection_operation_lock(*state, id);
  const auto operation_permit = co_await operation_lock->acquire_async();
  auto collection = find_registered_collection(*state, id);
  if (!collection) co_return fail(std::move(collection.error()));
  auto& runtime = shell::Runtime::global();
  auto repaired = runtime.run_blocking([&] { return repair_notes_watcher(app, *state, *collection); });
  // A failed repair is recorded but does not stop the run. If the task itself fails, there is no
  // inner result and the thread error stands in for it.
  settle_watcher_start(*state, id, repaired ? *repaired : NotesCommandResult<void>(fail(kWatcherThread)));

  // Read once and reused for the rebuild decision, the claim, the status and the settlement, so
  // all four agree.
  const bool updating = has_usable_index(*state, id);
  auto rebuild = notes_index_request_helper(state->index_root, id, force, updating);
  if (!rebuild) co_return fail(std::move(rebuild.error()));
  // The claim's change count is handed on to the calls that record a stop, keep documents pending
  // and finish the update, so they refer to the same set of changes.
  auto claim = claim_collection_update(*state, id, force, updating);
  if (!claim) co_return fail(std::move(claim.error()));
  const bool rebuild_index = claim->immediate || *rebuild;

  const auto epoch = llm.retrieval_epoch;
  if (auto ok = check_run_current(*epoch, retrieval_epoch); !ok) {
    command_notes_log("index cancelled before start collection=" + id);
    co_return fail(kIndexingCancelled);
  }
  const auto model_permit = co_await llm.permit.acquire_async();  // released before the operation lock
  // Waiting for the permit can take long, so the epoch is compared again before the loaded model
  // is touched.
  if (epoch->load() != retrieval_epoch) {
    command_notes_log("index cancelled while waiting collection=" + id);
    co_return fail(kIndexingCancelled);
  }
  // Clears the current language model and its context before the embedding model is loaded.
  if (auto dropped = llm::set_llm_model_and_context(llm, nullptr, nullptr); !dropped) co_return fail(dropped.error());
  {
    CollectionStatusRecord record = get_status_record(*state, id);
    // Progress starts at 0 only for a fresh run; a record that is already indexing, updating or
    // showing progress keeps its value.
    if (record.status != NotesCollectionStatus::indexing && record.status != NotesCollectionStatus::updating &&
        !record.indexing_progress) {
      record.indexing_progress = 0;
    }
    record.status = updating ? NotesCollectionStatus::updating : NotesCollectionStatus::indexing;
    record.last_error.reset();
    put_status_record(*state, id, record);
  }
  command_notes_log("index started collection=" + id + " updating=" + (updating ? "true" : "false") +
            " rebuild=" + (*rebuild ? "true" : "false"));
  (void)emit_notes_state_changed(app, *state, id);

  IndexRunRequest request;
  request.index_root = state->index_root;
  request.collection_id = id;
  request.claimed = {claim->documents.begin(), claim->documents.end()};
  request.full_rescan = claim->full_rescan;
  // A raw pointer: the local `epoch` keeps the counter alive until the job is done.
  request.epoch = epoch.get();
  request.expected_epoch = retrieval_epoch;
  request.embedding_model = embedding_model_path(models);
  request.resource_dir = app.paths().resource_dir();
  // The callback captures locals by reference, which holds because the job finishes before this
  // coroutine moves on.
  request.progress = [&](const IndexProgress& p) { report_index_progress(app, *state, id, p); };
  auto job = runtime.run_blocking([&] { return run_index_job(std::move(request), *collection, rebuild_index); });
  // A job that could not be completed becomes an ordinary error, so both kinds of failure go
  // through the same stop handling.
  NotesCommandResult<IndexRunOutcome> outcome = job ? std::move(*job) : fail(kIndexThread);
  if (!outcome) {
    (void)record_indexing_stop(app, *state, id, claim->change_count, outcome.error());
    co_return fail(std::move(outcome.error()));
  }
  for (const auto& skip : outcome->skipped) {
    command_notes_log("note skipped collection=" + id + " document=" + skip.path + " reason=" + skip.reason);
  }
  std::shared_ptr<const LoadedCollectionIndex> loaded;
  // Reloading makes sense only if notes were written and none changed during the run. The cached
  // copy is dropped first, as it describes the index before this run.
  if (!outcome->changed_note && outcome->indexed > 0) {
    drop_cached_index(*state, id);
    auto reloaded = load_collection_index(state->index_root, id);
    if (!reloaded) {
      auto error = notes_error_code(std::move(reloaded.error()));
      (void)record_indexing_stop(app, *state, id, claim->change_count, error);
      co_return fail(std::move(error));
    }
    loaded = std::make_shared<const LoadedCollectionIndex>(std::move(*reloaded));
    (void)sweep_collection_index(*state, id);
  }
  // Documents that need another pass are put back before the update is finished, so that the
  // settlement can take them into account.
  keep_pending_documents(*state, id, claim->change_count, outcome->rerun_document_ids);
  if (outcome->changed_note) mark_collection_changed(app, *state, id, *outcome->changed_note, false);
  // Uses the manifest time of the loaded index, so it must come before the index is moved into the
  // cache.
  const auto settlement =
      finish_collection_update(*state, id, claim->change_count, outcome->indexed, outcome->changed_note.has_value(),
                               updating, loaded ? loaded->manifest_modified_at_ms : std::nullopt);
  // An unsettled run leaves the cache as it is here. A settled one stores the reloaded index, or
  // drops the cached entry if nothing was reloaded.
  if (settlement.settled) {
    if (loaded) {
      // The lock covers only the cache insertion and is released before the state event and the
      // view are produced.
      std::lock_guard lock(state->index_cache->mutex);
      cache_loaded_index(state->index_cache->value, id, std::move(loaded));
    } else {
      drop_cached_index(*state, id);
      (void)sweep_collection_index(*state, id);
    }
  }
  (void)emit_notes_state_changed(app, *state, id);
  auto view = notes_collection_view(*state, id);
  if (!view) co_return fail(std::move(view.error()));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  command_notes_log("index completed collection=" + id + " indexed=" + std::to_string(outcome->indexed) +
            " needs_rerun=" + (settlement.needs_rerun ? "true" : "false") + " elapsed_ms=" + std::to_string(elapsed));
  // A run can succeed and still ask for another one, so the caller must look at the second value
  // as well as the view.
  co_return NotesIndexOutcome{std::move(*view), settlement.needs_rerun};
}

}  // namespace avno::desktop::notes
