// The language-model worker threads and their jobs. Start here for the engine's threads.
//
// Every llama.cpp context lives on the worker thread that created it. Other threads reach a
// worker only by sending it a job: a one-shot callable that the worker runs with its state, one
// job at a time, in arrival order. Each job answers on a reply channel of its own, and the
// submitter blocks on that answer (no time-out). A job whose work panics answers `panicked` and
// ends its worker, which is never restarted; every later job through its handle answers
// `panicked` at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assistant/llm/channel.h"
#include "assistant/llm/context_holder.h"
#include "assistant/llm/embedding_settings.h"
#include "assistant/llm/generation_error.h"
#include "assistant/llm/model.h"
#include "assistant/llm/control_text.h"
#include "assistant/llm/projector.h"
#include "libs/log/panic.h"

namespace avno::llm {

// What one worker thread owns. Reached only by the worker's own thread, through its jobs.
struct WorkerState {
  // Present only on the embedding worker.
  std::optional<EmbeddingSettings> embedding;
  // The embedding model's pass (embedding worker only), from its architecture at start.
  EmbeddingPass embedding_pass = EmbeddingPass::encode;

  // The model's special texts and private marker; computed on first use under generation_lock.
  std::optional<SpecialTextIndex> special_texts;

  // The one cached projector of the inference worker (lock order: generation_lock first).
  ProjectorCache projectors;

  std::mutex generation_lock;
  std::vector<int32_t> evaluated_tokens;   // guarded by generation_lock: sequence 0's KV content
  std::unique_ptr<ContextHolder> context;  // guarded by generation_lock
};

// A boxed one-shot job: true keeps the worker running, false ends it.
using WorkerJob = std::move_only_function<bool(WorkerState&)>;

// Facts a new worker reports through its probe job.
struct WorkerFacts {
  uint32_t context_size = 0;
  bool standard_memory = false;  // the model is neither hybrid nor recurrent
  bool native_template = false;  // the model's own template renders with a built-in family
};

// A joinable thread without exceptions: creation reports the system's error text.
class WorkerThread {
 public:
  static std::expected<WorkerThread, std::string> start(std::function<void()> body);
  WorkerThread(WorkerThread&& other) noexcept;
  WorkerThread& operator=(WorkerThread&&) = delete;
  ~WorkerThread();  // joins, or detaches when called on the thread itself
  void join();

 private:
  explicit WorkerThread(unsigned long id) : id_(id), joinable_(true) {}
  unsigned long id_ = 0;
  bool joinable_ = false;
};

// The shared handle of one started worker. Constant after construction; any thread may submit
// through it. Releasing the last reference closes the job channel and blocks until the worker
// has run its queued jobs and ended.
class WorkerHandle {
 public:
  WorkerHandle(Sender<WorkerJob> jobs, WorkerThread thread, WorkerFacts facts);
  ~WorkerHandle();
  WorkerHandle(const WorkerHandle&) = delete;
  WorkerHandle& operator=(const WorkerHandle&) = delete;

  const WorkerFacts& facts() const { return facts_; }
  // Queues `job`; false when the worker has ended (the job is then dropped).
  bool send(WorkerJob job) const;

 private:
  mutable std::optional<Sender<WorkerJob>> jobs_;
  std::optional<WorkerThread> thread_;
  WorkerFacts facts_;
};

using SharedWorker = std::shared_ptr<WorkerHandle>;

// A worker whose thread serves jobs but that has no handle yet (during its probe).
// Destroying it closes the job channel first, then joins the thread.
struct StartedWorker {
  WorkerThread thread;
  Sender<WorkerJob> jobs;
};

// Builds a worker's state on its new thread.
using WorkerStateBuilder =
    std::move_only_function<std::expected<std::unique_ptr<WorkerState>, GenerationError>()>;

// Starts a thread named "avno-llm" that builds its state with `build` and then serves jobs.
// Errors: `llm` "Failed to start LLM worker: <system text>"; the builder's error unchanged (the
// thread has been joined); `panicked` when the thread ended during start-up without a report.
std::expected<StartedWorker, GenerationError> spawn_worker_thread(WorkerStateBuilder build);

namespace worker_detail {
bool send_job(WorkerHandle& handle, WorkerJob job);
bool send_job(StartedWorker& worker, WorkerJob job);
}  // namespace worker_detail

// Runs `work` on the worker and blocks for its answer. `work` runs under a panic guard: a panic
// answers `panicked` and ends the worker. A worker that has ended answers `panicked` at once.
// Any thread except the worker's own.
template <class R, class Target>
std::expected<R, GenerationError> submit_worker_job(
    Target& target, std::move_only_function<std::expected<R, GenerationError>(WorkerState&)> work) {
  auto [reply, answer] = make_channel<std::expected<R, GenerationError>>();
  WorkerJob job = [work = std::move(work), reply = std::move(reply)](WorkerState& state) mutable {
    auto result = catch_panic([&] { return work(state); });
    if (!result) {
      reply.send(std::unexpected(GenerationError::Panicked()));
      return false;
    }
    reply.send(std::move(*result));
    return true;
  };
  if (!worker_detail::send_job(target, std::move(job))) {
    return std::unexpected(GenerationError::Panicked());
  }
  auto received = answer.receive();
  if (!received) return std::unexpected(GenerationError::Panicked());
  return std::move(*received);
}

// The probe every new worker answers: context size, memory kind, template support.
std::expected<WorkerFacts, GenerationError> worker_probe(WorkerState& state);

// Starts the inference worker over `model` with the context of `params` (see
// inference_context_params), probes it and returns its handle. Errors: the parameter errors,
// "Failed to initialize backend: ...", "Failed to create context: ...", the start errors above.
std::expected<SharedWorker, GenerationError> start_inference_worker(
    SharedModel model, ContextParams params, const std::filesystem::path& resource_dir);

// Starts an embedding worker over the embedding model `model`, with the built-in embedding model's
// settings and `n_threads` (absent: the library default), probes it and returns its handle.
// Errors: the settings' errors (embedding_context_params), "Failed to initialize backend: ...",
// "Failed to create embedding context: ...", the start errors above.
std::expected<SharedWorker, GenerationError> start_embedding_worker(
    SharedModel model, std::optional<int32_t> n_threads, const std::filesystem::path& resource_dir);

// Loads the projector at `mmproj_path` on the inference worker ahead of the first image, with
// `media_marker` (absent: the library's default), and keeps it cached. Errors: those of reviving
// the context and of multimodal_context.
std::expected<void, GenerationError> prewarm_multimodal(WorkerHandle& worker,
                                                        std::string mmproj_path,
                                                        std::optional<std::string> media_marker);

}  // namespace avno::llm
