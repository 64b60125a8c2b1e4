#include "assistant/llm/token_loop.h"

#include <limits>

#include "assistant/llm/prompt_eval.h"
#include "assistant/llm/control_text.h"
#include "assistant/llm/text_ops.h"

namespace avno::llm {
namespace {

void count_generated(GenerationState& state) {
  if (state.generated_tokens < std::numeric_limits<int32_t>::max()) ++state.generated_tokens;
}

std::expected<void, GenerationError> cancelled_or_ok(const GenerationState& state) {
  if (state.cancel->load()) return std::unexpected(GenerationError::Cancelled());
  return {};
}

std::expected<void, GenerationError> decode_token(ContextHolder& context,
                                                  const GenerationState& state, llama_token token,
                                                  llama_pos position,
                                                  std::vector<llama_token>& history) {
  auto fail = [&](GenerationError error) -> std::expected<void, GenerationError> {
    clear_context_memory(context);
    history.clear();
    return std::unexpected(std::move(error));
  };
  const llama_token one[] = {token};
  auto batch = build_token_batch(one, position, true, "Failed to add token");
  if (!batch) return fail(batch.error());
  if (!context.context()) {
    return fail(GenerationError::Unsupported("Inference context is unavailable"));
  }
  if (state.cancel->load()) return fail(GenerationError::Cancelled());
  if (const int32_t rc = llama_decode(context.context(), batch->get()); rc != 0) {
    return fail(GenerationError::Llm("Decode failed", decode_error_text(rc)));
  }
  history.push_back(token);
  return {};
}

}  // namespace

std::expected<void, GenerationError> run_token_loop(GenerationState& state, ContextHolder& context,
                                                    llama_sampler* chain,
                                                    std::vector<llama_token>& history,
                                                    llama_pos next_position,
                                                    int32_t first_logits_index) {
  const std::vector<std::string> stops = state.stop_sequences;
  const llama_vocab* vocab = llama_model_get_vocab(context.model());
  const auto n_ctx = static_cast<llama_pos>(context.context_size());
  state.finish_reason = records::FinishReason::output_limit;
  std::string pending;  // token bytes not yet valid UTF-8
  std::string unsent;   // decoded text not yet shown
  int32_t logits_index = first_logits_index;
  bool stopped_in_step = false;

  for (uint64_t k = 0; k < state.output_limit;) {
    if (auto c = cancelled_or_ok(state); !c) return c;
    if (!context.context()) {
      return std::unexpected(GenerationError::Unsupported("Inference context is unavailable"));
    }
    const llama_token token = llama_sampler_sample(chain, context.context(), logits_index);
    if (auto c = cancelled_or_ok(state); !c) return c;
    if (llama_vocab_is_eog(vocab, token)) {
      count_generated(state);
      state.finish_reason = records::FinishReason::eog;
      break;
    }
    if (next_position >= n_ctx) {
      state.finish_reason = records::FinishReason::context_limit;
      break;
    }
    count_generated(state);
    pending += token_piece(vocab, token).value_or("");
    std::string decoded;
    drain_utf8(pending, decoded, false);
    unsent += decoded;
    auto emittable = take_emittable_text(unsent, stops, false);
    if (emittable.text) {
      state.sink(records::TextPiece{state.job_id, std::move(*emittable.text), token});
    }
    if (auto c = cancelled_or_ok(state); !c) return c;
    if (emittable.stop_found) {
      state.finish_reason = records::FinishReason::stop_sequence;
      stopped_in_step = true;
      break;
    }
    if (++k == state.output_limit) break;
    if (auto d = decode_token(context, state, token, next_position, history); !d) return d;
    ++next_position;
    logits_index = 0;
  }
  if (!stopped_in_step) {
    std::string decoded;
    drain_utf8(pending, decoded, true);
    unsent += decoded;
    auto emittable = take_emittable_text(unsent, stops, true);
    if (emittable.stop_found) state.finish_reason = records::FinishReason::stop_sequence;
    if (emittable.text) {
      state.sink(records::TextPiece{state.job_id, std::move(*emittable.text), std::nullopt});
    }
  }
  return cancelled_or_ok(state);
}

}  // namespace avno::llm
