// `knowledge_retrieve`: the question embedded with the built-in embedding model, the enabled
// packs searched, and the best checked excerpts made into the knowledge block and the grounding
// candidates of the next turn. The command holds the model permit and has released the chat
// model; the retrieval itself runs on the blocking pool. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assistant/config/knowledge_packs.h"
#include "assistant/llm/worker.h"
#include "assistant/records/grounding_records.h"
#include "assistant/retrieval/grounded.h"
#include "desktop/commands/knowledge/knowledge_state.h"
#include "desktop/commands/llm/llm_state.h"
#include "desktop/commands/notes/notes_state.h"
#include "desktop/records/command_error.h"
#include "desktop/records/followup_records.h"
#include "libs/assets/asset_store.h"
#include "shell/app.h"
#include "shell/task.h"

namespace avno::desktop::knowledge {

inline constexpr std::string_view kRetrievalCancelled = "Knowledge retrieval cancelled";

struct RetrievalJob {
  std::filesystem::path resource_dir;
  std::filesystem::path embedding_model;
  std::string query;                              // untrimmed
  std::vector<config::KnowledgePackEntry> packs;  // catalogue order
  std::vector<std::string> note_collection_ids;  // enabled ones, in the notes storage's order
  std::optional<notes::NotesSearchHandle> notes;  // absent when notes are disabled
  shell::App* app = nullptr;                      // for the notes rechecks; none in benchmarks
  std::shared_ptr<std::atomic<std::uint64_t>> epoch;
  std::shared_ptr<sync::PoisonMutex<LoadedPacks>> loaded_packs;
  std::uint64_t expected_epoch = 0;
  std::uint32_t hits_per_pack = 0;
  std::uint32_t context_byte_cap = 0;
  std::uint32_t max_context_bytes = 0;
};

using RetrievalResult = std::expected<std::optional<records::RetrieveResponse>, CommandError>;

// "cancelled" "Knowledge retrieval cancelled" once the epoch moved on.
std::expected<void, CommandError> check_retrieval_epoch(const RetrievalJob& job);

// The embedding model loaded on the processor and started with one thread less than the
// processors available. Errors: the engine's; cancelled when the epoch moved during the load.
std::expected<::avno::llm::SharedWorker, CommandError> start_retrieval_embedding_worker(const RetrievalJob& job);

// The hits of every selected pack that is loaded, in catalogue order, under one hold of the
// loaded packs. A pack whose search fails is logged and skipped.
std::expected<std::vector<retrieval::PackSearchHit>, CommandError> search_loaded_packs(const RetrievalJob& job,
                                                                                      std::span<const float> query);

// The enabled note collections' hits for the query, taken after the pack hits. A collection
// whose search fails is logged, its index queued for a rebuild, and skipped.
std::expected<std::vector<retrieval::NoteSearchHit>, CommandError> search_note_collections(const RetrievalJob& job,
                                                                                          std::span<const float> query);

// What the excerpt step checks against: notes are verified through `notes` (none: every note
// excerpt is dropped), a changed note's collection is rechecked through `app` (optional), and a
// moved epoch ends the step with "cancelled" and `cancel_message`.
struct ExcerptChecks {
  shell::App* app = nullptr;
  const notes::NotesSearchHandle* notes = nullptr;
  std::shared_ptr<std::atomic<std::uint64_t>> epoch;
  std::uint64_t expected_epoch = 0;
  std::string_view cancel_message;
};

// The hits as excerpts: both best pack hits kept, at most five note excerpts whose notes still
// read back as indexed, labelled with their collection folder's current name.
std::expected<std::vector<records::GroundedExcerpt>, CommandError> gather_grounded_excerpts(
    const ExcerptChecks& checks, std::vector<retrieval::PackSearchHit> pack_hits,
    std::vector<retrieval::NoteSearchHit> note_hits);

// The excerpts, the candidates and the block of the hits; nothing when no block results.
RetrievalResult finish_retrieval(const RetrievalJob& job, std::vector<retrieval::PackSearchHit> pack_hits,
                                 std::vector<retrieval::NoteSearchHit> note_hits);

// The whole retrieval task, epoch-checked between its stages.
RetrievalResult run_knowledge_retrieval(const RetrievalJob& job);

// The command body. Null (nothing touched) for a blank query, nothing enabled, or a zero byte
// limit. Errors: "embedding_missing" "The knowledge embedding model is not downloaded" / "Embedding
// model path is missing"; "cancelled" "Knowledge retrieval cancelled"; the model stores' "lock"
// errors; "llm_thread" "Knowledge retrieval task failed"; the task's errors.
// A task: it waits for the permit in arrival order without holding a thread.
shell::Task<RetrievalResult> knowledge_retrieve(shell::App& app, model::State& models, llm::State& llm,
                                              RetrieveRequest request);

}  // namespace avno::desktop::knowledge
