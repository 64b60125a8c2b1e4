/*
 * Turns a question into grounded excerpts by vector search over packs and notes, in a coroutine
 * that gathers a job and a blocking task that works through it. The coroutine settles what can be
 * refused cheaply, then takes the model permit and frees the chat model before the embedding model
 * loads. The task embeds the query, searches packs and then notes, and cuts the verified excerpts
 * to a byte limit. Both stages share one epoch counter, compared with the request's value between
 * steps, so cancelling takes effect at the next comparison rather than in the middle of a step.
 */
#include "desktop/commands/knowledge/knowledge_retrieve.h"

#include <limits>
#include <set>
#include <variant>

#include "assistant/config/embedding_model.h"
#include "assistant/conversation/grounded_retrieval.h"
#include "assistant/conversation/grounding_candidates.h"
#include "assistant/conversation/preparation_error.h"
#include "assistant/llm/embedding.h"
#include "assistant/llm/model.h"
#include "assistant/model/model_assets.h"
#include "assistant/retrieval/pack_index.h"
#include "assistant/retrieval/pack_search.h"
#include "desktop/commands/knowledge/pack_reconcile.h"
#include "desktop/commands/notes/notes_collection_commands.h"
#include "desktop/commands/notes/notes_embedding_worker.h"
#include "desktop/commands/notes/notes_retrieval.h"
#include "desktop/commands/notes/notes_source.h"
#include "libs/core/utf8.h"
#include "libs/log/backend_log.h"
#include "shell/runtime.h"

namespace avno::desktop::knowledge {
namespace {

CommandError cancelled() { return CommandError::named("cancelled", std::string(kRetrievalCancelled)); }

// Callers treat an excerpt that fails this test as a local note and read it with std::get, which
// throws for any other alternative. A further source kind would need its own branch there.
bool is_pack_excerpt(const records::GroundedExcerpt& excerpt) {
  return std::holds_alternative<records::GroundedSource::AvnoPack>(excerpt.source.source);
}

// Counts notes that passed verification, not notes tried, so a changed note does not use up a
// place.
constexpr std::size_t kMaxNoteExcerpts = 5;

// A note excerpt is kept only while its note still reads back as the indexed revision; a note
// that changed has its collection rechecked, so the index catches up.
bool keep_note_excerpt(shell::App* app, const notes::NotesSearchHandle& notes,
                       const records::NoteSourceReference& reference) {
  if (notes::verify_source_note(notes, reference.collection_id, reference.document_id, reference.indexed_revision)) {
    return true;
  }
  // The excerpt is dropped with or without an app; the app is needed only to have the note's
  // source looked at again.
  if (app) notes::recheck_collection_source(*app, reference.collection_id, reference.document_id);
  return false;
}

}  // namespace

// Compares for equality, so any change of the counter cancels: a job expecting 7 goes on at 7 and
// stops at 8. The load is atomic and takes no lock, which lets the blocking task poll it while
// another thread moves it.
std::expected<void, CommandError> check_retrieval_epoch(const RetrievalJob& job) {
  if (job.epoch->load() != job.expected_epoch) return std::unexpected(cancelled());
  return {};
}

// Keeps the order in which the excerpts were built, dropping notes that fail but never reordering.
// The epoch and the cancel text come from `checks` instead of a job, so the step can run without a
// RetrievalJob.
std::expected<std::vector<records::GroundedExcerpt>, CommandError> gather_grounded_excerpts(
    const ExcerptChecks& checks, std::vector<retrieval::PackSearchHit> pack_hits,
    std::vector<retrieval::NoteSearchHit> note_hits) {
  auto epoch_moved = [&] { return checks.epoch->load() != checks.expected_epoch; };
  auto cancelled_here = [&] { return CommandError::named("cancelled", std::string(checks.cancel_message)); };
  // The largest possible limit is passed because notes may still drop out below. finish_retrieval
  // applies the real byte limit to what is left.
  auto excerpts = retrieval::build_grounded_excerpts(std::move(pack_hits), std::move(note_hits),
                                                     std::numeric_limits<std::uint64_t>::max());
  if (!excerpts) return std::unexpected(knowledge_command_error(excerpts.error()));
  std::vector<records::GroundedExcerpt> kept;
  std::size_t note_count = 0;
  for (auto& excerpt : *excerpts) {
    if (is_pack_excerpt(excerpt)) {
      kept.push_back(std::move(excerpt));
      continue;
    }
    // Goes on rather than stopping, since a pack excerpt may still follow. With seven notes of
    // which the second has changed, notes 1, 3, 4, 5 and 6 are kept, and the seventh is skipped
    // without being verified.
    if (note_count >= kMaxNoteExcerpts) continue;
    // Asked before each verification, so a cancelled request does not go on checking notes.
    if (epoch_moved()) return std::unexpected(cancelled_here());
    auto& reference = std::get<records::GroundedSource::LocalNote>(excerpt.source.source).reference;
    if (!checks.notes || !keep_note_excerpt(checks.app, *checks.notes, reference)) continue;
    ++note_count;
    kept.push_back(std::move(excerpt));
  }
  // Labels are looked up only for excerpts that survived. Where no label is found, the one already
  // in the reference stays.
  if (checks.notes) {
    for (auto& excerpt : kept) {
      auto* note = std::get_if<records::GroundedSource::LocalNote>(&excerpt.source.source);
      if (!note) continue;
      if (auto label = notes::collection_label(*checks.notes, note->reference.collection_id)) {
        note->reference.collection_label = std::move(*label);
      }
    }
  }
  // Covers the time spent on the last verification and the labels, and is the only epoch check
  // here when there are no note excerpts.
  if (epoch_moved()) return std::unexpected(cancelled_here());
  return kept;
}

std::expected<::avno::llm::SharedWorker, CommandError> start_retrieval_embedding_worker(const RetrievalJob& job) {
  ::avno::llm::ModelLoadParams params{job.embedding_model.string(), 0, true, false};
  auto model = ::avno::llm::load_model(std::move(params), job.resource_dir);
  if (!model) return std::unexpected(llm::generation_command_error(model.error()));
  // Loading cannot be interrupted from here, so a request cancelled meanwhile ends before a worker
  // is started for it.
  if (auto ok = check_retrieval_epoch(job); !ok) return std::unexpected(std::move(ok.error()));
  auto worker = ::avno::llm::start_embedding_worker(std::move(*model), notes::notes_embedding_threads(),
                                                    job.resource_dir);
  if (!worker) return std::unexpected(llm::generation_command_error(worker.error()));
  return std::move(*worker);
}

// The lock is held through all the searches, so no loaded pack can be replaced or removed while
// its index is read; anyone else needing the map waits that long.
std::expected<std::vector<retrieval::PackSearchHit>, CommandError> search_loaded_packs(const RetrievalJob& job,
                                                                                      std::span<const float> query) {
  std::vector<retrieval::PackSearchHit> hits;
  auto packs = job.loaded_packs->lock_ignoring_poison();
  for (const auto& entry : job.packs) {
    if (auto ok = check_retrieval_epoch(job); !ok) return std::unexpected(std::move(ok.error()));
    auto it = packs->find(entry.stable_id);
    // A pack can be enabled without being loaded. It then adds no hits, and this is not an error.
    if (it == packs->end()) continue;
    auto found = retrieval::search_pack_vectors(*it->second.index, query, job.hits_per_pack, entry.min_score);
    if (!found) {
      log::write_backend_log("Knowledge", "pack search skipped pack=" + entry.stable_id +
                                              " error=" + found.error().message());
      continue;
    }
    // Hits of different packs share one list, so each carries the id of its pack.
    for (auto& hit : *found) hits.push_back({entry.stable_id, std::move(hit)});
  }
  return hits;
}

std::expected<std::vector<retrieval::NoteSearchHit>, CommandError> search_note_collections(const RetrievalJob& job,
                                                                                          std::span<const float> query) {
  std::vector<retrieval::NoteSearchHit> hits;
  if (!job.notes) return hits;
  for (const auto& id : job.note_collection_ids) {
    if (auto ok = check_retrieval_epoch(job); !ok) return std::unexpected(std::move(ok.error()));
    auto found = notes::search_notes(*job.notes, id, query);
    if (!found) {
      // Both the app and its notes state may be absent; the failure is then only logged, and the
      // remaining collections are still searched.
      if (job.app) {
        if (auto state = job.app->states().try_state<notes::State>()) {
          notes::invalidate_collection_index(*job.app, *state, id);
        }
      }
      log::write_backend_log("Knowledge", "Notes search skipped and queued for rebuild collection=" + id +
                                              " error=" + found.error().text());
      continue;
    }
    for (auto& hit : *found) hits.push_back(std::move(hit));
  }
  return hits;
}

RetrievalResult finish_retrieval(const RetrievalJob& job, std::vector<retrieval::PackSearchHit> pack_hits,
                                 std::vector<retrieval::NoteSearchHit> note_hits) {
  // The smaller limit wins: a cap of 6000 and a request for 4000 give 4000. The same value bounds
  // the candidates and the block.
  const std::uint64_t byte_limit = std::min(job.context_byte_cap, job.max_context_bytes);
  const ExcerptChecks checks{job.app, job.notes ? &*job.notes : nullptr, job.epoch, job.expected_epoch,
                             kRetrievalCancelled};
  auto excerpts = gather_grounded_excerpts(checks, std::move(pack_hits), std::move(note_hits));
  if (!excerpts) return std::unexpected(std::move(excerpts.error()));
  auto candidates = conversation::prepare_grounding_sources({}, std::move(*excerpts), byte_limit);
  if (!candidates) return std::unexpected(CommandError::named("conversation", std::move(candidates.error())));
  auto block = conversation::grounded_retrieval_limited(*candidates, byte_limit);
  if (!block) {
    return std::unexpected(
        CommandError::named("conversation", conversation::PreparationError::failed(block.error()).message()));
  }
  // An empty optional is a success without knowledge, which callers must tell apart from an error.
  if (!*block) return std::optional<records::RetrieveResponse>();
  records::RetrieveResponse response;
  response.text = std::move((*block)->text);
  for (const auto& source : (*block)->sources) response.sources.push_back(records::to_dto(source));
  // Moved last, because the block above is built from the candidates.
  response.candidates = std::move(*candidates);
  return std::optional<records::RetrieveResponse>(std::move(response));
}

RetrievalResult run_knowledge_retrieval(const RetrievalJob& job) {
  if (auto ok = check_retrieval_epoch(job); !ok) return std::unexpected(std::move(ok.error()));
  auto worker = start_retrieval_embedding_worker(job);
  if (!worker) return std::unexpected(std::move(worker.error()));
  if (auto ok = check_retrieval_epoch(job); !ok) return std::unexpected(std::move(ok.error()));
  auto query = ::avno::llm::embed_query(**worker, std::string(core::trim_unicode_space(job.query)));
  if (!query) return std::unexpected(llm::generation_command_error(query.error()));
  // The query vector is all that later steps need, so the worker is let go before the searches
  // instead of being held through them.
  worker->reset();
  if (auto ok = check_retrieval_epoch(job); !ok) return std::unexpected(std::move(ok.error()));
  auto pack_hits = search_loaded_packs(job, *query);
  if (!pack_hits) return std::unexpected(std::move(pack_hits.error()));
  if (auto ok = check_retrieval_epoch(job); !ok) return std::unexpected(std::move(ok.error()));
  auto note_hits = search_note_collections(job, *query);
  if (!note_hits) return std::unexpected(std::move(note_hits.error()));
  if (auto ok = check_retrieval_epoch(job); !ok) return std::unexpected(std::move(ok.error()));
  return finish_retrieval(job, std::move(*pack_hits), std::move(*note_hits));
}

shell::Task<RetrievalResult> knowledge_retrieve(shell::App& app, model::State& models, llm::State& llm,
                                              RetrieveRequest request) {
  auto state = app.states().state<State>();
  const std::set<std::string> enabled_packs(request.enabled_stable_ids.begin(), request.enabled_stable_ids.end());
  const std::set<std::string> enabled_notes(request.enabled_note_collection_ids.begin(),
                                            request.enabled_note_collection_ids.end());
  std::vector<std::string> collections;
  std::optional<notes::NotesSearchHandle> notes_handle;
  // Keeps the ids that are both enabled and in the snapshot, in snapshot order: a snapshot of a,
  // b, c with c, a, x enabled gives a, c.
  if (auto notes_state = app.states().try_state<notes::State>()) {
    for (auto& id : notes::notes_retrieval_snapshot(*notes_state)) {
      if (enabled_notes.contains(id)) collections.push_back(std::move(id));
    }
    notes_handle = notes::clone_notes_handle(*notes_state);
  }
  // Decided before the model lookup, so such a request gets its empty answer even when the
  // embedding model is not installed.
  if (core::trim_unicode_space(request.query).empty() || (enabled_packs.empty() && collections.empty()) ||
      request.max_context_utf8_bytes == 0) {
    co_return std::optional<records::RetrieveResponse>();
  }
  RetrievalJob job;
  // Walking the catalogue instead of the request gives catalogue order and drops repeated or
  // unknown ids.
  for (auto& entry : config::knowledge_pack_catalog()) {
    if (enabled_packs.contains(entry.stable_id)) job.packs.push_back(std::move(entry));
  }
  const auto asset = ::avno::model::knowledge_embedding_asset();
  if (!models.store || !assets::is_asset_installed(*models.store, asset)) {
    co_return std::unexpected(CommandError::named("embedding_missing", "The knowledge embedding model is not downloaded"));
  }
  auto model_path = ::avno::model::model_file_path(*models.store, asset);
  if (!model_path) co_return std::unexpected(CommandError::named("embedding_missing", "Embedding model path is missing"));

  job.resource_dir = app.paths().resource_dir();
  job.embedding_model = std::move(*model_path);
  job.query = std::move(request.query);
  job.note_collection_ids = collections;
  job.notes = std::move(notes_handle);
  job.app = &app;
  job.epoch = llm.retrieval_epoch;
  job.loaded_packs = state->loaded_packs;
  // Taken from the request, not read from the counter now, so a cancel that came before this
  // command started is noticed too.
  job.expected_epoch = request.retrieval_epoch;
  const auto settings = config::embedding_model_entry();
  job.hits_per_pack = settings.hits_per_pack;
  job.context_byte_cap = settings.context_byte_cap;
  job.max_context_bytes = request.max_context_utf8_bytes;
  if (auto ok = check_retrieval_epoch(job); !ok) co_return std::unexpected(std::move(ok.error()));

  // Held until the coroutine ends, so it covers the whole blocking task. The epoch is checked
  // again after the wait, which can be long, and before the chat model is freed: a request
  // cancelled in the queue leaves that model loaded.
  const auto permit = co_await llm.permit.acquire_async();
  if (auto ok = check_retrieval_epoch(job); !ok) co_return std::unexpected(std::move(ok.error()));
  if (auto freed = llm::set_llm_model_and_context(llm, nullptr, nullptr); !freed) {
    co_return std::unexpected(std::move(freed.error()));
  }
  auto done = shell::Runtime::global().run_blocking([job = std::move(job)] { return run_knowledge_retrieval(job); });
  // The outer result tells whether the task ran to its end; the inner one, returned below, carries
  // the retrieval's own answer or error.
  if (!done) co_return std::unexpected(CommandError::named("llm_thread", "Knowledge retrieval task failed"));
  co_return std::move(*done);
}

}  // namespace avno::desktop::knowledge
