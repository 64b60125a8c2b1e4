/*
 * Turns a scan into a finished or partly finished index. The manifest is compared with the scan,
 * surplus entries are removed, and each planned note is read, prepared, staged, embedded if its
 * vectors cannot be reused, read a second time and stored. Run holds what the steps share: the
 * open index, the plan, the embedding worker and the outcome. A note ends in one of three ways
 * besides being stored: it is skipped and the loop goes on, it stops the run early with a
 * successful outcome, or its error ends the run.
 */
#include "desktop/commands/notes/notes_indexing_run.h"

#include <algorithm>
#include <limits>
#include <map>

#include "assistant/llm/embedding.h"
#include "assistant/notes/notes_collection_index.h"
#include "assistant/notes/notes_ids.h"
#include "desktop/commands/llm/llm_state.h"
#include "desktop/commands/notes/notes_embedding_worker.h"
#include "desktop/commands/notes/notes_collection_commands.h"
#include "desktop/commands/notes/notes_folder_checks.h"

namespace avno::desktop::notes {
namespace {

namespace an = assistant::notes;
using Embeddings = std::vector<std::vector<float>>;

inline constexpr FixedNotesError kEmbeddingMissing{"embedding_missing", "The knowledge embedding model is not downloaded"};

// The run is live only while the epoch equals the value the caller expected, so a single increment
// elsewhere cancels it. The epoch pointer defaults to null in the request and must be set.
bool current(const IndexRunRequest& r) { return r.epoch->load() == r.expected_epoch; }

// The chunk embeddings; nothing when the note does not fit the embedding context.
NotesCommandResult<std::optional<Embeddings>> embed_chunks(const IndexRunRequest& r, const an::PreparedNotesDocument& doc,
                                                           ::avno::llm::WorkerHandle& worker) {
  Embeddings out;
  for (const auto& chunk : doc.chunks) {
    // Checked before each chunk, so cancelling during a long note waits for at most the job
    // already submitted.
    if (!current(r)) return fail(CommandError::named("cancelled", "Generation cancelled"));
    auto vector = ::avno::llm::submit_worker_job<std::vector<float>>(
        worker, [title = an::chunk_embedding_title(doc, chunk), text = chunk.text](::avno::llm::WorkerState& state) {
          return ::avno::llm::embed_document_text(state, title, text);
        });
    if (!vector) {
      // One oversized chunk gives up the whole note: vectors already made for its earlier chunks
      // are discarded, and the caller skips the note.
      if (vector.error().kind() == ::avno::llm::GenerationError::Kind::prompt_too_long) return std::nullopt;
      return fail(llm::generation_command_error(vector.error()));
    }
    out.push_back(std::move(*vector));
  }
  return out;
}

// Tells a fault of the note itself, which leads to a skip, from errors that stop the run. The
// decision rests on the error's name alone.
bool unusable_note(const CommandError& e) { return e.name == "invalid_document"; }

// Compares identity and metadata only; the caller checks the content by its hash.
bool same_source(const NoteDocument& a, const NoteDocument& b) {
  return a.document_id == b.document_id && a.source_size == b.source_size &&
         a.source_modified_at_ms == b.source_modified_at_ms;
}

// State of one run. It refers to the request without copying it, so the request must outlive it.
// The worker stays null until a note first needs new vectors.
struct Run {
  const IndexRunRequest& request;
  an::CollectionIndex index;
  std::vector<std::string> to_index;
  ::avno::llm::SharedWorker worker;
  IndexRunOutcome outcome;

  void report(std::uint64_t processed) {
    if (!request.progress) return;
    const std::uint64_t total = request.scanned.size();
    request.progress({processed, index.manifest.documents.size(), total, run_progress_percent(processed, total)});
  }

  // Ends the run successfully at a note that changed. The manifest is written first, so notes
  // stored since the last checkpoint are kept, and its completeness flag is left as it was. The
  // rerun list starts with the changed note itself: stopping at position 1 of a, b, c gives b and
  // c.
  NotesCommandResult<IndexRunOutcome> stop_early(std::size_t position) {
    if (auto w = an::write_index_manifest(index, index.manifest.initial_inventory_complete); !w) {
      return fail(notes_error_code(std::move(w.error())));
    }
    outcome.rerun_document_ids.assign(to_index.begin() + static_cast<std::ptrdiff_t>(position), to_index.end());
    outcome.changed_note = to_index[position];
    outcome.indexed = index.manifest.documents.size();
    return std::move(outcome);
  }

  // Drops a note that cannot be indexed from the index; a removal that fails is the run's error.
  NotesCommandResult<void> skip(const std::string& id, std::string reason) {
    if (auto removed = an::remove_indexed_documents(index, {id}); !removed) {
      return fail(notes_error_code(std::move(removed.error())));
    }
    outcome.skipped.push_back({id, std::move(reason)});
    return {};
  }
};

}  // namespace

std::uint8_t run_progress_percent(std::uint64_t processed, std::uint64_t total) {
  // An empty folder counts as done, which also avoids dividing by zero. Otherwise the share is
  // rounded down, so 3 of 8 gives 37, and the clamp keeps the result at 100 or below.
  if (total == 0) return 100;
  return static_cast<std::uint8_t>(std::min(processed, total) * 100 / total);
}

NotesCommandResult<IndexRunOutcome> run_notes_indexing(const IndexRunRequest& r) {
  if (!current(r)) return fail(kIndexingCancelled);
  std::vector<an::IndexedSource> sources;
  std::map<std::string, std::uint64_t> scanned_size;
  std::uint64_t source_bytes = 0;
  for (const auto& n : r.scanned) {
    sources.push_back({n.document_id, n.source_size, n.source_modified_at_ms});
    scanned_size[n.document_id] = n.source_size;
    source_bytes += n.source_size;
  }
  // A folder that cannot fit is refused before any note is read or embedded; found only at a
  // checkpoint, every rerun would redo the same work up to the same failure.
  if (auto fits = an::check_inventory_fits(r.collection_id, sources, r.manifest_limit); !fits) {
    return fail(notes_error_code(std::move(fits.error())));
  }
  auto opened = an::open_collection_index(r.index_root, r.collection_id);
  if (!opened) return fail(notes_error_code(std::move(opened.error())));
  opened->manifest_limit = r.manifest_limit;
  if (r.on_index_opened) r.on_index_opened(*opened);
  auto plan = an::plan_index_changes(*opened, sources, r.claimed, r.full_rescan);
  if (!plan) return fail(notes_error_code(std::move(plan.error())));
  // Only to_index is moved out of the plan; to_remove is still read on the next step. The index
  // can be moved now because planning against it is over.
  Run run{r, std::move(*opened), std::move(plan->to_index), nullptr, {}};
  if (auto removed = an::remove_indexed_documents(run.index, plan->to_remove); !removed) {
    return fail(notes_error_code(std::move(removed.error())));
  }
  const std::uint64_t n = run.to_index.size();
  // Notes that need no work count as processed from the start: with 10 scanned and 4 to index, the
  // first report says 6, or 60 percent. The comparison keeps the unsigned subtraction from
  // wrapping.
  std::uint64_t processed = r.scanned.size() > n ? r.scanned.size() - n : 0;
  run.report(processed);

  // A fiftieth of the planned notes, rounded up, but at least 8: 1000 notes give 20, while 100
  // would give 2 and so use 8.
  const std::uint64_t interval = std::max<std::uint64_t>(8, (n + 49) / 50);
  bool checkpoint_pending = true;
  std::uint64_t chunks_stored = 0, notes_since = 0, chunks_since = 0;
  for (std::size_t p = 0; p < n; ++p) {
    const std::string& id = run.to_index[p];
    if (!current(r)) return fail(kIndexingCancelled);
    auto doc = read_note_document(r.root, id);
    if (!doc) {
      // A note refused as a note (no access, a link leading out, not a regular file) would refuse
      // again on every rerun: it is left out like any other unusable note and the run goes on.
      if (unusable_note(doc.error())) {
        if (auto skipped = run.skip(id, doc.error().message); !skipped) return fail(std::move(skipped.error()));
        continue;
      }
      // A changed or vanished note stops the run early only while the root is still the same
      // folder. Otherwise the error is returned, since the trouble is not limited to one note.
      if (doc.error().name == "source_changed" && source_folder_unchanged(r.root)) return run.stop_early(p);
      return fail(std::move(doc.error()));
    }
    if (auto checked = an::check_source_metadata({id, doc->source_size, doc->source_modified_at_ms}); !checked) {
      return fail(notes_error_code(std::move(checked.error())));
    }
    // Swaps the scanned size for the size just read, so the total keeps covering the whole folder.
    // With 150 bytes scanned, a note grown from 50 to 70 makes it 170.
    source_bytes = source_bytes - scanned_size[id] + doc->source_size;
    if (source_bytes > kMaxCollectionBytes) return fail(kTooMuchContent);
    auto prepared = an::prepare_notes_document(id, doc->content);
    if (!prepared) {
      if (auto skipped = run.skip(id, prepared.error().detail); !skipped) return fail(std::move(skipped.error()));
      continue;
    }
    auto staged = an::stage_notes_document(run.index, std::move(*prepared),
                                           {id, doc->source_size, doc->source_modified_at_ms});
    if (!staged) {
      // Only invalid input is blamed on the note and skipped; other kinds of error concern the
      // index and end the run.
      if (staged.error().kind != an::NotesIndexErrorKind::invalid_input) {
        return fail(notes_error_code(std::move(staged.error())));
      }
      if (auto skipped = run.skip(id, staged.error().detail); !skipped) return fail(std::move(skipped.error()));
      continue;
    }
    Embeddings embeddings;
    // With reusable vectors the embeddings stay empty, and neither model nor worker is needed.
    // This lets a full rescan of unchanged notes succeed with no model installed.
    if (!staged->reusable_vectors_sha256) {
      if (!r.embedding_model) return fail(kEmbeddingMissing);
      if (!run.worker) {
        auto worker = start_notes_embedding_worker(*r.embedding_model, *r.epoch, r.expected_epoch, r.resource_dir);
        if (!worker) return fail(std::move(worker.error()));
        run.worker = std::move(*worker);
      }
      auto embedded = embed_chunks(r, staged->prepared, *run.worker);
      if (!embedded) return fail(std::move(embedded.error()));
      if (!*embedded) {
        auto skipped = run.skip(id, "too long for the embedding context");
        if (!skipped) return fail(std::move(skipped.error()));
        continue;
      }
      embeddings = std::move(**embedded);
    }
    // Embedding can take long, so the epoch is checked once more before anything is stored for
    // this note.
    if (auto ok = check_run_current(*r.epoch, r.expected_epoch); !ok) return fail(std::move(ok.error()));
    auto again = read_note_document(r.root, id);
    if (!again) {
      if (unusable_note(again.error())) {
        if (auto skipped = run.skip(id, again.error().message); !skipped) return fail(std::move(skipped.error()));
        continue;
      }
      if (again.error().name == "source_changed" && source_folder_unchanged(r.root)) return run.stop_early(p);
      return fail(std::move(again.error()));
    }
    // The note may have been edited while it was embedded. The hash catches an edit that kept size
    // and time; the metadata check catches a rewrite with equal content, for which the staged size
    // or time would be out of date.
    if (an::sha256_hex(again->content) != staged->prepared.revision || !same_source(*again, *doc)) {
      return run.stop_early(p);
    }
    if (auto stored = an::store_notes_document(run.index, *staged, embeddings); !stored) {
      return fail(notes_error_code(std::move(stored.error())));
    }
    const std::uint64_t chunks = staged->prepared.chunks.size();
    chunks_stored += chunks;
    ++notes_since;
    chunks_since += chunks;
    // The last planned note needs no checkpoint here, because the final write follows at once.
    if (p + 1 < n) {
      std::uint64_t estimate = 0;
      // Projects the run's total chunks from the average so far: 300 chunks after 10 of 100 notes
      // give 3000, hence a threshold of 60. If the product overflows, it is capped before the
      // division.
      if (__builtin_mul_overflow(chunks_stored, n, &estimate)) estimate = std::numeric_limits<std::uint64_t>::max();
      estimate /= (p + 1);
      const std::uint64_t threshold = std::max<std::uint64_t>(32, (estimate + 49) / 50);
      if (checkpoint_pending || notes_since >= interval || chunks_since >= threshold) {
        if (auto w = an::write_index_manifest(run.index, run.index.manifest.initial_inventory_complete); !w) {
          return fail(notes_error_code(std::move(w.error())));
        }
        processed += notes_since;
        run.report(processed);
        checkpoint_pending = false;
        notes_since = chunks_since = 0;
      }
    }
  }
  // Only this write sets the completeness flag to true, after every planned note was stored or
  // skipped. It also saves removals when there was nothing to index.
  if (auto w = an::write_index_manifest(run.index, true); !w) return fail(notes_error_code(std::move(w.error())));
  // Skipped notes were never added to processed, so the full count is reported here to bring
  // progress to 100 percent.
  run.report(r.scanned.size());
  run.outcome.indexed = run.index.manifest.documents.size();
  return std::move(run.outcome);
}

}  // namespace avno::desktop::notes
