// Prompt tokenisation, reuse of the context memory between prompts, and evaluation of prompt
// chunks and single tokens. Runs on the worker thread that owns the context; the cancel flag is
// the only state shared with other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <llama.h>

#include "assistant/llm/context_holder.h"
#include "assistant/llm/generation_error.h"

namespace avno::llm {

// A batch of tokens at consecutive positions of sequence 0; freed when dropped.
class TokenBatch {
 public:
  TokenBatch(TokenBatch&& other) noexcept : batch_(other.batch_) { other.batch_.token = nullptr; }
  TokenBatch& operator=(TokenBatch&&) = delete;
  ~TokenBatch() {
    if (batch_.token) llama_batch_free(batch_);
  }
  const llama_batch& get() const { return batch_; }

 private:
  friend std::expected<TokenBatch, GenerationError> build_token_batch(
      std::span<const llama_token>, llama_pos, bool, std::string_view);
  explicit TokenBatch(llama_batch batch) : batch_(batch) {}
  llama_batch batch_;
};

// Token i at position `first_position` + i; logits on the last token only when asked. Errors:
// `llm` "<context>: Insufficient Space of <n>" / "<context>: Empty buffer".
std::expected<TokenBatch, GenerationError> build_token_batch(std::span<const llama_token> tokens,
                                                             llama_pos first_position,
                                                             bool logits_on_last,
                                                             std::string_view context);

// "Decode Error 1: NoKvCacheSlot", "Decode Error -1: n_tokens == 0", "Decode Error <c>: unknown".
std::string decode_error_text(int32_t code);

// True unless the prompt already begins with the model's BOS text (a model without a usable BOS
// text always answers true).
bool prompt_needs_bos(const llama_model* model, std::string_view prompt);

// The prompt's tokens, special texts parsed. Errors: `invalid_input` "Prompt produced no tokens".
std::expected<std::vector<llama_token>, GenerationError> tokenize_prompt(const llama_model* model,
                                                                         std::string_view prompt);

// Keeps the longest common prefix of `cached` and `tokens` in the context memory (never the whole
// new prompt, so the last token is evaluated again), trims `cached` to it and returns its length.
std::size_t reuse_cached_prefix(ContextHolder& context, std::vector<llama_token>& cached,
                                const std::vector<llama_token>& tokens);

// Evaluates tokens[index, index + n_batch) at their positions; logits on the chunk's last token
// when it ends the prompt. Returns the new index. With an execution cell attached the chunk runs
// under the execution guard (its size then follows the requested micro-batch, and `history`,
// the tokens already in the context, is what a switch evaluates again). Errors: `unsupported`
// "Inference context is unavailable", `cancelled` (before or after the chunk), `llm` "Failed to
// add prompt token: ..." or "Prompt decode failed: ...", the guard's errors. Does not clear
// memory on failure.
std::expected<std::size_t, GenerationError> evaluate_prompt_step(
    ContextHolder& context, const std::atomic<bool>& cancel, std::size_t index,
    const std::vector<llama_token>& tokens, const std::vector<llama_token>* history = nullptr);

// Clears the context's memory with its data (nothing when the context was released).
void clear_context_memory(ContextHolder& context);

}  // namespace avno::llm
