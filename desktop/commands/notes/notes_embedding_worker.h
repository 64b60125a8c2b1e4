#pragma once
// The embedding worker of one indexing run: the built-in embedding model loaded on the CPU and
// started with one thread less than the processors this process may use. Blocking while the
// model loads; any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "assistant/llm/worker.h"
#include "desktop/commands/notes/notes_errors.h"

namespace avno::desktop::notes {

// Errors: the engine's (its code and text); cancelled "Notes indexing cancelled" when `epoch`
// no longer holds `expected` once the model is loaded (the model is dropped again).
NotesCommandResult<::avno::llm::SharedWorker> start_notes_embedding_worker(const std::filesystem::path& model_path,
                                                                   const std::atomic<std::uint64_t>& epoch,
                                                                   std::uint64_t expected,
                                                                   const std::filesystem::path& resource_dir);

// Processors available to the process, minus one, at least one.
int notes_embedding_threads();

}  // namespace avno::desktop::notes
