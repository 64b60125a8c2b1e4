/*
 * Generates a reply token by token: a token is chosen from the current logits, checked against the
 * ending conditions, recorded as call text or streamed as plain text, then decoded to produce the
 * logits of the next step. The caller must already have evaluated the prompt, so that logits exist
 * for the first choice. GenerationState carries the results and the cancel flag through the steps.
 * The token history grows only after a successful decode, and a failed decode empties it together
 * with the context memory, so that the two stay in agreement.
 */
#include "assistant/llm/token_loop.h"

#include <bit>
#include <cmath>
#include <limits>

#include "assistant/llm/execution.h"
#include "assistant/llm/prompt_eval.h"
#include "assistant/llm/control_text.h"
#include "assistant/llm/text_ops.h"

namespace avno::llm {
namespace {

// Stops at the largest int32_t, because the output limit is 64 bits wide and signed overflow would
// be undefined.
void count_generated(GenerationState& state) {
  if (state.generated_tokens < std::numeric_limits<int32_t>::max()) ++state.generated_tokens;
}

std::expected<void, GenerationError> cancelled_or_ok(const GenerationState& state) {
  if (state.cancel->load()) return std::unexpected(GenerationError::Cancelled());
  return {};
}

// Evaluates one token at the given position; the caller has already checked that the position is
// below the context size.
std::expected<void, GenerationError> decode_token(ContextHolder& context,
                                                  const GenerationState& state, llama_token token,
                                                  llama_pos position,
                                                  std::vector<llama_token>& history) {
  // A cancellation noticed during the decode also comes through here and empties both, whereas one
  // noticed by the loop itself leaves them as they are.
  auto fail = [&](GenerationError error) -> std::expected<void, GenerationError> {
    clear_context_memory(context);
    history.clear();
    return std::unexpected(std::move(error));
  };
  const llama_token one[] = {token};
  auto batch = build_token_batch(one, position, true, "Failed to add token");
  if (!batch) return fail(batch.error());
  const auto decode = [&](uint32_t, bool wait) -> std::expected<void, GenerationError> {
    if (!context.context()) {
      return std::unexpected(GenerationError::Unsupported("Inference context is unavailable"));
    }
    if (state.cancel->load()) return std::unexpected(GenerationError::Cancelled());
    if (const int32_t rc = llama_decode(context.context(), batch->get()); rc != 0) {
      return std::unexpected(GenerationError::Llm("Decode failed", decode_error_text(rc)));
    }
    // llama_decode may return before the computation has finished; asking for the logits forces
    // the wait.
    if (wait) llama_get_logits(context.context());
    return {};
  };
  if (context.cell()) {
    // Offload is allowed during decoding only for models whose state is not a plain KV cache.
    const bool offload = llama_model_is_recurrent(context.model()) ||
                         llama_model_is_hybrid(context.model());
    if (auto done = run_guarded_step(context, {&history, state.cancel.get(), nullptr, nullptr},
                                     offload, decode);
        !done) {
      return fail(done.error());
    }
  } else if (auto done = decode(0, false); !done) {
    return fail(done.error());
  }
  // Appended last, so that the history never lists a token whose decode failed.
  history.push_back(token);
  return {};
}

// The order of floats in which -NaN < -inf < ... < +inf < +NaN, as a signed integer key.
int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<int32_t>(value);
  // For a negative float the shift yields 0x7FFFFFFF, which flips every bit but the sign and so
  // reverses the order of negative values; for the others it yields 0. Thus -0.0 (0x80000000)
  // becomes -1 and sorts just below +0.0, which stays 0.
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

// The span points into the context's own buffer, so it must be used before the next decode. It is
// empty when there are no logits at the index.
std::span<const float> logits_row(llama_context* context, const llama_vocab* vocab,
                                  int32_t index) {
  const float* row = llama_get_logits_ith(context, index);
  if (row == nullptr) return {};
  return {row, static_cast<std::size_t>(llama_vocab_n_tokens(vocab))};
}

// Both grammars must consume the same tokens, since each later token is tested against both at the
// same point of the call.
void accept_into_grammars(ToolCallState& tools, llama_token token) {
  llama_sampler_accept(tools.tool_grammar.get(), token);
  if (tools.call_end_grammar) llama_sampler_accept(tools.call_end_grammar.get(), token);
}

// The best token the tool grammar allows: the greedy one when allowed, else the largest logit
// left finite after applying the grammar to the whole row (the last among equals).
std::expected<llama_token, GenerationError> constrained_token(ToolCallState& tools,
                                                              std::span<const float> row) {
  const llama_token greedy = greedy_token(row);
  // The common case avoids copying the row and running the grammar over the whole vocabulary. The
  // test for a negative token keeps an empty row from being indexed.
  if (greedy >= 0 && sampler_allows_token(tools.tool_grammar.get(), greedy, row[greedy])) {
    return greedy;
  }
  std::vector<llama_token_data> candidates(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    candidates[i] = {static_cast<llama_token>(i), row[i], 0.0f};
  }
  llama_token_data_array array{candidates.data(), candidates.size(), -1, false};
  llama_sampler_apply(tools.tool_grammar.get(), &array);
  llama_token best = -1;
  int32_t best_key = 0;
  for (std::size_t i = 0; i < array.size; ++i) {
    const auto& c = array.data[i];
    // The grammar marks refused tokens with minus infinity, so they drop out here, as do NaN
    // logits.
    if (!std::isfinite(c.logit)) continue;
    const int32_t key = total_order_key(c.logit);
    // Ties go to the higher id rather than the later place, so the result does not depend on the
    // order of the candidates.
    if (best < 0 || key > best_key || (key == best_key && c.id > best)) {
      best = c.id;
      best_key = key;
    }
  }
  if (best < 0) {
    return std::unexpected(GenerationError::ToolCallFailed(GenerationError::ToolCallKind::invalid));
  }
  ++tools.rejected_steps;
  return best;
}

// With call_ended, the paired token is the one that was refused: it is neither recorded nor
// decoded.
enum class Choice { token, call_ended };

// Step 4 of the loop: the next token by the chain, by the call decision or under the grammar.
std::expected<std::pair<Choice, llama_token>, GenerationError> choose_token(
    GenerationState& state, llama_context* context, const llama_vocab* vocab,
    llama_sampler* chain, int32_t logits_index) {
  auto* tools = state.tool_call ? &*state.tool_call : nullptr;
  // Once the decision is no_call it stays so, and later steps go straight to the chain.
  if (tools == nullptr || tools->decision == ToolDecision::no_call) {
    return std::pair{Choice::token, llama_sampler_sample(chain, context, logits_index)};
  }
  const auto row = logits_row(context, vocab, logits_index);
  if (tools->decision == ToolDecision::undecided) {
    const float p = token_probability(row, tools->call_start_token);
    tools->call_probability = p;
    // With a threshold of 0.5, a probability of 0.6 opens the call even if another token ranks
    // higher. NaN fails the comparison and leads to plain text.
    if (p >= tools->min_call_probability) {
      tools->decision = ToolDecision::in_call;
      // The start token is forced rather than sampled, so the grammars have to be moved past it
      // before they judge the next one.
      accept_into_grammars(*tools, tools->call_start_token);
      return std::pair{Choice::token, tools->call_start_token};
    }
    tools->decision = ToolDecision::no_call;
    return std::pair{Choice::token, llama_sampler_sample(chain, context, logits_index)};
  }
  if (row.empty()) {
    return std::unexpected(GenerationError::ToolCallFailed(GenerationError::ToolCallKind::invalid));
  }
  auto token = constrained_token(*tools, row);
  if (!token) return std::unexpected(token.error());
  // A token can fit a declared tool and still be refused here. If only clear_all is allowed, a
  // token that commits the call to set_priority ends it.
  if (tools->call_end_grammar &&
      !sampler_allows_token(tools->call_end_grammar.get(), *token, row[*token])) {
    tools->tool_call_complete = true;
    return std::pair{Choice::call_ended, *token};
  }
  // An end-of-generation token makes the loop stop, so the grammars need not advance over it.
  if (!llama_vocab_is_eog(vocab, *token)) accept_into_grammars(*tools, *token);
  return std::pair{Choice::token, *token};
}

bool in_call(const GenerationState& state) {
  return state.tool_call && state.tool_call->decision == ToolDecision::in_call;
}

}  // namespace

float token_probability(std::span<const float> logits, llama_token token) {
  if (token < 0 || static_cast<std::size_t>(token) >= logits.size()) return 0.0f;
  float max = -std::numeric_limits<float>::infinity();
  for (float l : logits) max = std::max(max, l);
  double sum = 0.0;
  // With the maximum subtracted no exponent exceeds 0, so large logits cannot overflow. For {0, ln
  // 3} the terms are 1/3 and 1, the sum is 4/3, and token 1 gets 0.75.
  for (float l : logits) sum += std::exp(static_cast<double>(l - max));
  return static_cast<float>(std::exp(static_cast<double>(logits[token] - max)) / sum);
}

llama_token greedy_token(std::span<const float> logits) {
  llama_token best = -1;
  int32_t best_key = 0;
  for (std::size_t i = 0; i < logits.size(); ++i) {
    const int32_t key = total_order_key(logits[i]);
    // The test for a negative best admits the first entry whatever its key, as negative logits
    // have negative keys. Using >= lets the later of equal maxima win.
    if (best < 0 || key >= best_key) {
      best = static_cast<llama_token>(i);
      best_key = key;
    }
  }
  return best;
}

std::expected<void, GenerationError> run_token_loop(GenerationState& state, ContextHolder& context,
                                                    llama_sampler* chain,
                                                    std::vector<llama_token>& history,
                                                    llama_pos next_position,
                                                    int32_t first_logits_index) {
  const std::vector<std::string> stops = state.stop_sequences;
  const llama_vocab* vocab = llama_model_get_vocab(context.model());
  const auto n_ctx = static_cast<llama_pos>(context.context_size());
  // This reason stands when the loop ends by count, including a limit of 0, where the body never
  // runs.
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
    auto chosen = choose_token(state, context.context(), vocab, chain, logits_index);
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->first == Choice::call_ended) {
      state.finish_reason = records::FinishReason::stop_sequence;
      break;
    }
    const llama_token token = chosen->second;
    if (auto c = cancelled_or_ok(state); !c) return c;
    // The end token is counted but neither shown nor decoded: five text tokens and an end token
    // give a count of 6.
    if (llama_vocab_is_eog(vocab, token)) {
      count_generated(state);
      state.finish_reason = records::FinishReason::eog;
      break;
    }
    // Positions run from 0 to n_ctx - 1. The chosen token has no room and is dropped uncounted; an
    // end token was already handled above, so it takes precedence over this limit.
    if (next_position >= n_ctx) {
      state.finish_reason = records::FinishReason::context_limit;
      break;
    }
    // The start token itself takes this branch too, because choose_token has already switched the
    // decision. Nothing in it reaches the sink.
    if (in_call(state)) {
      count_generated(state);
      auto& tools = *state.tool_call;
      tools.call_text += token_piece(vocab, token).value_or("");
      tools.call_tokens.push_back(token);
      if (auto c = cancelled_or_ok(state); !c) return c;
      // The last permitted token is recorded but not decoded, as no further logits are needed.
      // With a limit of 3, the history gains only two tokens.
      if (++k == state.output_limit) break;
      if (auto d = decode_token(context, state, token, next_position, history); !d) return d;
      ++next_position;
      // The batch just decoded held a single token, so its logits are at index 0.
      logits_index = 0;
      continue;
    }
    count_generated(state);
    pending += token_piece(vocab, token).value_or("");
    std::string decoded;
    // One token may carry only part of a character; its bytes wait in pending until a later token
    // completes them.
    drain_utf8(pending, decoded, false);
    unsent += decoded;
    auto emittable = take_emittable_text(unsent, stops, false);
    if (emittable.text) {
      // The piece names the token that released the text, though it may include text held back
      // from earlier tokens.
      state.sink(records::TextPiece{state.job_id, std::move(*emittable.text), token});
    }
    // The sink may have blocked for a while, so the flag is read again before the costly decode.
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
  // The other endings release what was held back: unfinished bytes become U+FFFD and a partial
  // stop sequence is shown as text. After a stop sequence this is skipped, so bytes following it
  // are not shown.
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
  // A cancellation that arrives as late as the final piece still turns the result into an error.
  return cancelled_or_ok(state);
}

}  // namespace avno::llm
