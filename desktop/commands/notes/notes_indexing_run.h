#pragma once
// One indexing run: brings a collection's index in line with a scan of its folder. Plans
// against the manifest, then reads, chunks, embeds and stores each note that needs it, writing
// the manifest at checkpoints (about every fiftieth of the work, and after the first stored
// note) and at the end, so a run killed half-way resumes from its last checkpoint. A note that
// cannot be indexed (unreadable for lack of access, not a regular file, not UTF-8, empty, too
// long for the embedding context) is dropped from the index with its reason and the run goes on;
// a note that changes or vanishes under the run stops it early, successfully.
// The retrieval epoch is the only cancellation. Blocking; one thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assistant/notes/notes_collection_index.h"
#include "assistant/notes/notes_index_format.h"
#include "desktop/commands/notes/notes_errors.h"
#include "desktop/commands/notes/notes_scan.h"
#include "desktop/commands/notes/notes_schedule.h"

namespace avno::desktop::notes {

struct IndexRunRequest {
  std::vector<ScannedNote> scanned;
  std::filesystem::path index_root;
  std::string collection_id;
  std::string root;  // canonical, equal to the registered folder
  std::set<std::string> claimed;
  bool full_rescan = false;
  const std::atomic<std::uint64_t>* epoch = nullptr;
  std::uint64_t expected_epoch = 0;
  std::optional<std::filesystem::path> embedding_model;  // none: not installed
  std::filesystem::path resource_dir;
  std::function<void(const IndexProgress&)> progress;
  std::uint64_t manifest_limit = assistant::notes::kMaxIndexFileBytes;  // lowered only by tests
  // Tests only: sees the opened index before the run plans on it, to put a fault into it.
  std::function<void(assistant::notes::CollectionIndex&)> on_index_opened;
};

struct IndexRunOutcome {
  std::vector<std::string> rerun_document_ids;  // empty after a complete run
  std::optional<std::string> changed_note;      // why the run stopped early
  std::uint64_t indexed = 0;                    // documents in the manifest at the end
  std::vector<ScanSkip> skipped;                // notes left out, with why (for the log)
};

NotesCommandResult<IndexRunOutcome> run_notes_indexing(const IndexRunRequest& request);

// Percent of processed over total (100 for an empty total).
std::uint8_t run_progress_percent(std::uint64_t processed, std::uint64_t total);

}  // namespace avno::desktop::notes
