// Keeping a context's work when its llama.cpp context is replaced: bringing a released context
// back, recreating it with other execution settings (optionally restoring a saved state of
// sequence 0), saving that state, and rebuilding it by evaluating the token history again.
//
// Threads: the worker thread that owns the holder; only an attached ExecutionCell is shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <llama.h>
#include <mtmd.h>

#include "assistant/llm/context_holder.h"
#include "assistant/llm/generation_error.h"

namespace avno::llm {

// Below this much available memory a context is not run (256 MiB).
inline constexpr uint64_t kMemoryFloor = uint64_t{256} << 20;

// The saved state of sequence 0 and the flags it was saved with (0 whole, 1 partial only).
struct PreservedState {
  std::vector<uint8_t> bytes;
  llama_state_seq_flags flags = 0;
  llama_seq_id sequence = 0;  // -1: saved over every sequence; restored the same way
};

// What a rebuild evaluates again: the tokens of sequence 0 in position order (absent when there
// is no history, as for embeddings), the job's cancel flag, and for a prompt with images the
// projector and the prompt's chunks, evaluated first from position 0.
struct ReplaySource {
  const std::vector<llama_token>* history = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  mtmd_context* projector = nullptr;
  const mtmd_input_chunks* chunks = nullptr;
};

// The epoch and requested settings of `cell`, read under its lock; (0, none) without a cell.
std::pair<uint64_t, std::optional<ExecutionSettings>> read_execution_request(
    const std::shared_ptr<ExecutionCell>& cell);

// The settings to run with for `request` (the current settings when absent); `offload_allowed`
// is true for prompt, embedding and multimodal steps.
ExecutionSettings derive_execution_settings(const ContextHolder& holder,
                                            const std::optional<ExecutionSettings>& request,
                                            bool offload_allowed);

// Recreates a released context (a live one is left as is) and answers whether it did; the caller
// then empties its record of evaluated tokens. Errors: `insufficient_memory` when an attached
// cell's probe reports less than the floor, and those of recreate_inference_context.
std::expected<bool, GenerationError> revive_inference_context(ContextHolder& holder);

// Replaces the context by one created with `settings`, loading `state` into sequence 0 when
// given. On failure the holder keeps no context. Errors: `llm` "Failed to initialize backend",
// "Failed to recreate inference context: null reference from llama.cpp" (no state) or "Failed to
// switch inference execution: ..." (with a state), "Failed to restore inference state: state seq
// size mismatch: expected <n>, actual <m>".
std::expected<void, GenerationError> recreate_inference_context(
    ContextHolder& holder, const ExecutionSettings& settings, const PreservedState* state);

// Saves the state of sequence 0 (the recurrent or sliding-window part only when `partial`);
// nothing when it is larger than the floor. Errors: `unsupported` "Inference context is
// unavailable", `insufficient_memory` when the probe leaves less than the floor beside the copy,
// `llm` "Failed to preserve inference state: state seq size mismatch: ...".
std::expected<std::optional<PreservedState>, GenerationError> preserve_inference_state(
    ContextHolder& holder, MemoryProbe& probe, bool partial);

// Recreates the context with the derived settings and evaluates the replay source again. Any
// cancellation, memory shortage or evaluation error leaves the holder without a context. Errors:
// `cancelled`, `insufficient_memory`, `invalid_input` "Rebuild chunk size is 0", `llm` "Failed to
// rebuild inference state: ...", the recreation errors.
std::expected<void, GenerationError> rebuild_inference_state(ContextHolder& holder,
                                                             MemoryProbe& probe,
                                                             const ReplaySource& replay,
                                                             bool offload_allowed);

// One evaluation step run by the guard: `chunk` is the most tokens it may evaluate at once, and
// `wait` asks it to wait until its computation has finished (llama_get_logits).
using GuardedStep = std::function<std::expected<void, GenerationError>(uint32_t chunk, bool wait)>;

// Runs `step` under the execution settings an attached cell requests: directly when there is no
// cell or no request; otherwise after switching the context to the requested settings (carrying
// its state over, or rebuilding it from `replay`), and guarded against memory running short and
// against a request arriving while the step runs (the step is then rolled back and run again).
// Errors: the step's, `insufficient_memory`, `unsupported` "Inference context is unavailable" or
// "Failed to roll back inference state", and the recreation, preservation and rebuild errors.
std::expected<void, GenerationError> run_guarded_step(ContextHolder& holder,
                                                      const ReplaySource& replay,
                                                      bool offload_allowed,
                                                      const GuardedStep& step);

}  // namespace avno::llm
