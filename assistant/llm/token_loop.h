// The token loop of one generation: picks each token with the sampler chain (or, inside a tool
// call, greedily under the tool grammar), ends on an end-of-generation token, a stop sequence,
// the output limit or the context size, streams the text that can safely be shown, and decodes
// the token for the next step. Runs on the inference worker thread; only the cancel flag is shared
// with other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <llama.h>

#include "assistant/llm/context_holder.h"
#include "assistant/llm/generation_error.h"
#include "assistant/llm/sampler_chain.h"
#include "assistant/llm/tools/tool_format.h"
#include "assistant/records/tool_records.h"
#include "assistant/records/generation_records.h"
#include "assistant/records/stream_item.h"

namespace avno::llm {

// The probability of `token` under the softmax of `logits`: max-subtracted, differences in single
// precision, exponentials and sum in double. 0 when `token` is outside the row.
float token_probability(std::span<const float> logits, llama_token token);

// The index of the largest logit by the total order of floats; the last among equal maxima.
llama_token greedy_token(std::span<const float> logits);

// Receives the loop's text pieces in order; may block until its consumer takes each.
using TextEventSink = std::function<void(records::TextPiece)>;

// Whether the reply is a tool call; moves once, at the first generated token.
enum class ToolDecision { undecided = 0, no_call = 1, in_call = 2 };

// The tool calling of one generation: set up by the generation run when the prompt offers
// tools, driven by the loop, read back by the generation entry.
struct ToolCallState {
  // Present only when the request names allowed tools: the grammar of calls to those tools.
  // A token it refuses ends the call (`tool_call_complete`).
  SamplerChain call_end_grammar;
  records::ToolRequest request;
  float min_call_probability = 0.0f;
  std::string call_text;  // the call's raw bytes, markers spelled out
  std::vector<llama_token> call_tokens;
  // Probability of the call start token at the first generated position.
  std::optional<float> call_probability;
  SamplerChain tool_grammar;  // the grammar of a well-formed call to any declared tool
  llama_token call_start_token = -1;
  int32_t rejected_steps = 0;  // steps in which the greedy token was refused by the grammar
  bool tool_call_complete = false;
  ToolFormat format = ToolFormat::lfm;
  ToolDecision decision = ToolDecision::undecided;
};

struct GenerationState {
  std::optional<ToolCallState> tool_call;  // absent when the request offers no tools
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
// `first_logits_index` (-1: the context's last logits); every decoded token is appended to
// `history`. Errors: `cancelled`, `unsupported` "Inference context is unavailable", `tool_call`
// "The model produced an invalid tool call" (the tool grammar refused every token), `llm` "Failed
// to add token: ..." or "Decode failed: ..." (the context memory and `history` are then emptied).
// On success `state` holds the finish reason, the generated-token count and the tool-call results.
std::expected<void, GenerationError> run_token_loop(GenerationState& state, ContextHolder& context,
                                                    llama_sampler* chain,
                                                    std::vector<llama_token>& history,
                                                    llama_pos next_position,
                                                    int32_t first_logits_index);

}  // namespace avno::llm
