// The process-wide table of running generation jobs: each has an id from a global counter and a
// shared cancel flag that the token loop tests. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace avno::llm {

struct GenerationJobTicket {
  int64_t id = 0;  // positive
  std::shared_ptr<std::atomic<bool>> cancel;
};

// Registers a new job: the next id and a cleared cancel flag.
GenerationJobTicket register_generation_job();

// Removes the job; an unknown id is ignored.
void unregister_generation_job(int64_t id);

// Sets the cancel flag of job `id`, or of every registered job when `id` is below 1. An id that
// no job has changes nothing.
void cancel_generation_job(int64_t id);

}  // namespace avno::llm
