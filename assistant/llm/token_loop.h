// The token loop of one generation: picks each token with the sampler chain, ends on an
// end-of-generation token, a stop sequence, the output limit or the context size, streams the
// text that can safely be shown, and decodes the token for the next step. Runs on the inference
// worker thread; only the cancel flag is shared with other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <llama.h>

#include "assistant/llm/context_holder.h"
#include "assistant/llm/generation_error.h"
#include "assistant/records/generation_records.h"
#include "assistant/records/stream_item.h"

namespace avno::llm {

// Receives the loop's text pieces in order; may block until its consumer takes each.
using TextEventSink = std::function<void(records::TextPiece)>;

struct GenerationState {
  std::shared_ptr<std::atomic<bool>> cancel;
  TextEventSink sink;
  std::vector<std::string> stop_sequences;  // empty ones are ignored
  int64_t job_id = 0;
  uint64_t output_limit = 0;
  uint32_t prompt_tokens = 0;    // written by the set-up
  int32_t generated_tokens = 0;  // saturating
  records::FinishReason finish_reason = records::FinishReason::output_limit;
};

// Runs the loop from `next_position`, sampling the first token from the logits at
// `first_logits_index`; every decoded token is appended to `history`. Errors: `cancelled`,
// `unsupported` "Inference context is unavailable", `llm` "Failed to add token: ..." or "Decode
// failed: ..." (the context memory and `history` are then emptied). On success `state` holds the
// finish reason and the generated-token count.
std::expected<void, GenerationError> run_token_loop(GenerationState& state, ContextHolder& context,
                                                    llama_sampler* chain,
                                                    std::vector<llama_token>& history,
                                                    llama_pos next_position,
                                                    int32_t first_logits_index);

}  // namespace avno::llm
