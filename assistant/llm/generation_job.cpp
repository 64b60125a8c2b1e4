/*
 * Empties the worker's record of evaluated tokens while holding its generation lock.
 */
#include "assistant/llm/generation_job.h"

namespace avno::llm::generation_job_detail {

void forget_evaluated_tokens(WorkerState& state) {
  std::lock_guard lock(state.generation_lock);
  state.evaluated_tokens.clear();
}

}  // namespace avno::llm::generation_job_detail
