// Chat generation end to end: the job body that runs on the inference worker (checks, prompt
// rendering and evaluation, sampler chain, token loop, summary) and the calling side that
// registers a job, streams its items to a sink and answers its summary.
//
// Threads: `generate_chat` and `run_chat_generation` run on the inference worker only. The
// calling-side functions block and run on a blocking-pool thread; the sink is called on that
// thread, one item at a time, in generation order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <llama.h>

#include "assistant/llm/generation_error.h"
#include "assistant/llm/token_loop.h"
#include "assistant/llm/worker.h"
#include "assistant/records/generation_records.h"
#include "assistant/records/llm_records.h"
#include "assistant/records/stream_item.h"

namespace avno::llm {

// A text run's rendered prompt and its tokens; the next pass of the same job reuses them.
struct PromptCache {
  std::string text;
  std::vector<llama_token> tokens;
};

using StreamSink = std::function<void(records::GenerationStreamItem)>;

// The output limit of a request: 8192 when absent, 0 when not positive.
uint64_t output_limit_of(const records::ChatRequest& request);

// Under the worker's generation lock: revives a released context, matches media markers with the
// images, renders the prompt, sets up tool calling, evaluates the prompt (a text prompt reuses the
// context memory of the previous one; a prompt with images goes through the projector from
// position 0) and runs the token loop with `state`. Text pieces and prompt progress go to `sink`.
// Returns the text prompt's cache (none for a prompt with images). Errors: the revival, marker,
// rendering, grammar, projector, image, tokenising, evaluation and loop errors, `prompt_too_long`.
std::expected<std::optional<PromptCache>, GenerationError> run_chat_generation(
    WorkerState& worker, const records::ChatRequest& request, std::optional<PromptCache> cache,
    GenerationState& state, const StreamSink& sink);

struct ChatGenerationResult {
  records::GenerationSummary summary;
  std::optional<PromptCache> cache;
};

// The body of a generation job. Checks a request that offers tools (no custom grammar, no
// images, a valid tool request), fixes the output limit, runs the generation (a panic empties
// the cached tokens and answers `panicked`), reads the tool calls back (a call that cannot be
// read is the job's error) and builds the summary.
std::expected<ChatGenerationResult, GenerationError> generate_chat(
    WorkerState& worker, const records::ChatRequest& request, std::optional<PromptCache> cache,
    int64_t job_id, std::shared_ptr<std::atomic<bool>> cancel, const StreamSink& sink,
    std::chrono::steady_clock::time_point started);

// One registered generation of the calling side; removes its id from the job table when dropped.
class GenerationJob {
 public:
  explicit GenerationJob(SharedWorker worker);
  ~GenerationJob();
  GenerationJob(const GenerationJob&) = delete;
  GenerationJob& operator=(const GenerationJob&) = delete;

  int64_t id() const { return id_; }
  bool cancelled() const { return cancel_->load(); }
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }
  std::chrono::steady_clock::time_point started() const { return started_; }
  WorkerHandle& worker() const { return *worker_; }
  std::optional<PromptCache>& cache() { return cache_; }

 private:
  int64_t id_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::chrono::steady_clock::time_point started_;
  SharedWorker worker_;
  std::optional<PromptCache> cache_;
};

// Registers a job on `worker` and gives `sink` the empty text item (token id 0) with its id.
std::unique_ptr<GenerationJob> begin_generation_job(SharedWorker worker, const StreamSink& sink);

// Runs one pass of `job`: `cancelled` at once when its flag is set; otherwise streams the items to
// `sink` (a sink that panics gets no further items and the job answers `panicked`) and answers
// the summary. Errors: the job's, `panicked` when the worker is gone.
std::expected<records::GenerationSummary, GenerationError> dispatch_generation(
    GenerationJob& job, records::ChatRequest request, const StreamSink& sink);

// A sink that appends each text piece's text, without NUL characters, to `reply` and then hands
// every item unchanged to `next`. `reply` must outlive the sink; used on one thread.
StreamSink reply_collecting_sink(std::string& reply, StreamSink next);

// The number of tokens the request's prompt renders to, under the worker's generation lock.
// Errors: `unsupported` "Text measurement does not count image positions" for a request with
// images, the rendering and tokenising errors. Worker thread.
std::expected<uint64_t, GenerationError> count_prompt_tokens(WorkerState& worker,
                                                             const records::ChatRequest& request);

// Runs count_prompt_tokens on `worker` with a copy of `request` and blocks for the count.
std::expected<uint64_t, GenerationError> measure_prompt(WorkerHandle& worker,
                                                        const records::ChatRequest& request);

// begin_generation_job, one pass, and on success the closing summary item to `sink`.
std::expected<records::GenerationSummary, GenerationError> run_generation_job(
    SharedWorker worker, records::ChatRequest request, const StreamSink& sink);

}  // namespace avno::llm
