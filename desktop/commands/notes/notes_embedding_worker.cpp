/*
 * Loads the embedding model and hands it to a new worker, comparing the run's epoch once between
 * these two steps. A failed load, an outdated epoch or a failed start each come back as a command
 * error.
 */
#include "desktop/commands/notes/notes_embedding_worker.h"

#include <sched.h>

#include <limits>

#include "assistant/llm/model.h"
#include "desktop/commands/llm/llm_state.h"

namespace avno::desktop::notes {

int notes_embedding_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  // The mask counts the processors the calling thread may run on. With 8 allowed the result is 7;
  // with 1 the subtraction gives 0, which the next check raises to 1.
  const long available = CPU_COUNT(&set) - 1;
  if (available < 1 || available > std::numeric_limits<std::int32_t>::max()) return 1;
  return static_cast<int>(available);
}

NotesCommandResult<::avno::llm::SharedWorker> start_notes_embedding_worker(const std::filesystem::path& model_path,
                                                                   const std::atomic<std::uint64_t>& epoch,
                                                                   std::uint64_t expected,
                                                                   const std::filesystem::path& resource_dir) {
  ::avno::llm::ModelLoadParams params{model_path.string(), 0, true, false};
  auto model = ::avno::llm::load_model(std::move(params), resource_dir);
  if (!model) return fail(desktop::llm::generation_command_error(model.error()));
  // Loading takes time, so the epoch may have moved meanwhile; returning here destroys the model
  // before a worker exists.
  if (epoch.load() != expected) return fail(kIndexingCancelled);
  auto worker = ::avno::llm::start_embedding_worker(std::move(*model), notes_embedding_threads(), resource_dir);
  if (!worker) return fail(desktop::llm::generation_command_error(worker.error()));
  return std::move(*worker);
}

}  // namespace avno::desktop::notes
