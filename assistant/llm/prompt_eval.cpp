/*
 * Turns a prompt into tokens, decides how much of the context memory still fits it and decodes the
 * rest in slices. The expected order is tokenize_prompt, then reuse_cached_prefix, then
 * evaluate_prompt_step repeatedly, starting at the length that was kept and passing each returned
 * index back in. A token's index in the prompt is also its position in sequence 0, which is why
 * the cached list and the memory must stay in step.
 */
#include "assistant/llm/prompt_eval.h"

#include <fmt/format.h>

#include <algorithm>

#include "assistant/llm/control_text.h"
#include "assistant/llm/execution.h"
#include "assistant/llm/text_ops.h"

namespace avno::llm {

// With 4 tokens and first_position 4, the positions are 4 to 7, and only the entry at index 3 can
// ask for logits. An empty span is refused before anything is allocated.
std::expected<TokenBatch, GenerationError> build_token_batch(std::span<const llama_token> tokens,
                                                             llama_pos first_position,
                                                             bool logits_on_last,
                                                             std::string_view context) {
  if (tokens.empty()) return std::unexpected(GenerationError::Llm(context, "Empty buffer"));
  const auto n = static_cast<int32_t>(tokens.size());
  TokenBatch batch(llama_batch_init(n, 0, 1));
  // A reference, so the n_tokens set after the loop lands in the batch that is returned.
  llama_batch& b = batch.batch_;
  for (int32_t i = 0; i < n; ++i) {
    b.token[i] = tokens[static_cast<std::size_t>(i)];
    b.pos[i] = first_position + i;
    b.n_seq_id[i] = 1;
    b.seq_id[i][0] = 0;
    b.logits[i] = logits_on_last && i == n - 1;
  }
  b.n_tokens = n;
  return batch;
}

std::string decode_error_text(int32_t code) {
  if (code == 1) return "Decode Error 1: NoKvCacheSlot";
  if (code == -1) return "Decode Error -1: n_tokens == 0";
  return fmt::format("Decode Error {}: unknown", code);
}

bool prompt_needs_bos(const llama_model* model, std::string_view prompt) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const llama_token bos = llama_vocab_bos(vocab);
  if (bos < 0) return true;
  auto piece = token_piece(vocab, bos);
  // An empty piece must be caught here, because starts_with is true for an empty string and the
  // BOS token would then be left out.
  if (!piece || piece->empty() || !is_valid_utf8(*piece)) return true;
  return !prompt.starts_with(*piece);
}

std::expected<std::vector<llama_token>, GenerationError> tokenize_prompt(const llama_model* model,
                                                                         std::string_view prompt) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const bool add_special = prompt_needs_bos(model, prompt);
  std::vector<llama_token> tokens(prompt.size() + 2);
  int32_t n = llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()),
                             tokens.data(), static_cast<int32_t>(tokens.size()), add_special, true);
  // A negative result is the needed token count with its sign flipped: -12 asks for room for 12.
  // The second call uses the same flags, so that count fits.
  if (n < 0) {
    tokens.resize(static_cast<std::size_t>(-n));
    n = llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(),
                       static_cast<int32_t>(tokens.size()), add_special, true);
  }
  if (n <= 0) return std::unexpected(GenerationError::InvalidInput("Prompt produced no tokens"));
  tokens.resize(static_cast<std::size_t>(n));
  return tokens;
}

void clear_context_memory(ContextHolder& context) {
  if (context.context()) llama_memory_clear(llama_get_memory(context.context()), true);
}

std::size_t reuse_cached_prefix(ContextHolder& context, std::vector<llama_token>& cached,
                                const std::vector<llama_token>& tokens) {
  llama_context* ctx = context.context();
  const llama_model* model = context.model();
  llama_memory_t memory = ctx ? llama_get_memory(ctx) : nullptr;
  // Recurrent and hybrid models keep a running state that cannot simply be cut back to an earlier
  // position. Memory that does not start at position 0 has lost the beginning of the prefix, or is
  // empty.
  const bool full_reset = llama_model_is_recurrent(model) || llama_model_is_hybrid(model) ||
                          !memory || llama_memory_seq_pos_min(memory, 0) != 0;
  const auto mismatch = std::mismatch(cached.begin(), cached.end(), tokens.begin(), tokens.end());
  const auto prefix = static_cast<std::size_t>(mismatch.first - cached.begin());
  // Leaves at least one token to decode, since logits for the next token come from decoding. An
  // identical prompt of 10 tokens gives min(10, 9) = 9.
  std::size_t keep = tokens.empty() ? 0 : std::min(prefix, tokens.size() - 1);
  // A full reset is needed only when something must be removed. If 5 cached tokens all begin a new
  // prompt of 8, keep is 5 and the memory stays as it is.
  if (keep == 0 || (full_reset && keep < cached.size())) {
    clear_context_memory(context);
    keep = 0;
  } else if (keep < cached.size()) {
    // Removes positions from keep to the end. The library may refuse a partial removal, and then
    // everything is cleared and evaluation starts from 0.
    if (!llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(keep), -1)) {
      clear_context_memory(context);
      keep = 0;
    }
  }
  cached.resize(std::min(keep, cached.size()));
  return keep;
}

std::expected<std::size_t, GenerationError> evaluate_prompt_step(
    ContextHolder& context, const std::atomic<bool>& cancel, std::size_t index,
    const std::vector<llama_token>& tokens, const std::vector<llama_token>* history) {
  if (!context.context()) {
    return std::unexpected(GenerationError::Unsupported("Inference context is unavailable"));
  }
  std::size_t end = index;
  // Sets end by reference, so the caller gets the bound of the latest chunk run. The context is
  // fetched on each run instead of being captured from outside.
  const auto decode_chunk = [&](uint32_t chunk, bool wait) -> std::expected<void, GenerationError> {
    llama_context* ctx = context.context();
    if (!ctx) return std::unexpected(GenerationError::Unsupported("Inference context is unavailable"));
    if (cancel.load()) return std::unexpected(GenerationError::Cancelled());
    end = std::min(index + chunk, tokens.size());
    // With 9 tokens and a chunk of 4, index 4 asks for no logits because 8 < 9, while index 8
    // decodes one token and does ask. A waiting run always asks, as it reads them below.
    auto batch = build_token_batch(std::span(tokens).subspan(index, end - index),
                                   static_cast<llama_pos>(index),
                                   wait || index + chunk >= tokens.size(),
                                   "Failed to add prompt token");
    if (!batch) return std::unexpected(batch.error());
    if (const int32_t rc = llama_decode(ctx, batch->get()); rc != 0) {
      return std::unexpected(GenerationError::Llm("Prompt decode failed", decode_error_text(rc)));
    }
    // Called for its side effect: llama_decode may return before the computation is done, and
    // fetching the logits waits for it.
    if (wait) llama_get_logits(ctx);
    // By now the chunk is already in the memory, although the caller gets an error and no new
    // index.
    if (cancel.load()) return std::unexpected(GenerationError::Cancelled());
    return {};
  };
  std::expected<void, GenerationError> done;
  if (context.cell()) {
    done = run_guarded_step(context, {history, &cancel, nullptr, nullptr}, true, decode_chunk);
  } else {
    done = decode_chunk(context.batch_size(), false);
  }
  if (!done) return std::unexpected(done.error());
  return end;
}

}  // namespace avno::llm
