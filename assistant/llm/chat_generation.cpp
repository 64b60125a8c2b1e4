/*
 * Turns a chat request into generated text, or into a count of its prompt tokens, on a worker's
 * shared inference context. generate_chat checks the request and fills a GenerationState;
 * run_chat_generation then takes the worker's lock, renders and tokenizes the prompt, evaluates
 * what the context does not yet hold and runs the token loop. Two records save work between runs:
 * worker.evaluated_tokens mirrors what the context holds, and PromptCache pairs a prompt's text
 * with its tokens. Each must stay in step with what it describes, so failure paths clear the
 * first, and the second grows in text and tokens together. Counting shares the rendering path but
 * evaluates nothing.
 */
#include "assistant/llm/chat_generation.h"

#include <cmath>
#include <limits>

#include "assistant/llm/chat_template.h"
#include "assistant/llm/generation_job.h"
#include "assistant/llm/execution.h"
#include "assistant/llm/generation_jobs.h"
#include "assistant/llm/multimodal_generation.h"
#include "assistant/llm/prompt_eval.h"
#include "assistant/llm/sampler_chain.h"
#include "assistant/llm/text_ops.h"
#include "assistant/llm/tools/tool_grammar.h"
#include "assistant/llm/tools/tool_parse.h"
#include "assistant/llm/tools/tool_validation.h"
#include "libs/log/panic.h"

namespace avno::llm {
namespace {

constexpr uint64_t kDefaultOutputLimit = 8192;

// The prompt's tokens, reusing the cache when the prompt extends its text.
std::expected<std::vector<llama_token>, GenerationError> prompt_tokens(
    const llama_model* model, const std::string& prompt, std::optional<PromptCache> cache) {
  // Only the text is compared, so the cached tokens must spell exactly the cached text. With 900
  // cached bytes and a prompt of 1000 that starts with them, just the last 100 bytes are
  // tokenized. A prompt equal to the cached text is tokenized in full.
  if (cache && prompt.size() > cache->text.size() && prompt.starts_with(cache->text)) {
    const std::string_view rest = std::string_view(prompt).substr(cache->text.size());
    const llama_vocab* vocab = llama_model_get_vocab(model);
    // A first guess at the size: 100 bytes of text get room for 102 tokens. If that is too small,
    // llama_tokenize returns the needed count negated, so -110 leads to a second call with room
    // for 110.
    std::vector<llama_token> tail(rest.size() + 2);
    // The `false` keeps the tokenizer from adding its start token in the middle of the prompt; the
    // `true` lets control markers in the text become their special tokens.
    int32_t n = llama_tokenize(vocab, rest.data(), static_cast<int32_t>(rest.size()), tail.data(),
                               static_cast<int32_t>(tail.size()), false, true);
    if (n < 0) {
      tail.resize(static_cast<std::size_t>(-n));
      n = llama_tokenize(vocab, rest.data(), static_cast<int32_t>(rest.size()), tail.data(),
                         static_cast<int32_t>(tail.size()), false, true);
    }
    // If the second call fails too, the cache is left unused and the whole prompt is tokenized
    // below.
    if (n >= 0) {
      tail.resize(static_cast<std::size_t>(n));
      cache->tokens.insert(cache->tokens.end(), tail.begin(), tail.end());
      return std::move(cache->tokens);
    }
  }
  return tokenize_prompt(model, prompt);
}

// Evaluates tokens from `kept` on, recording them in `evaluated`; answers the batch index of the
// last prompt token's logits.
std::expected<int32_t, GenerationError> evaluate_prompt(ContextHolder& context,
                                                        const GenerationState& state,
                                                        const std::vector<llama_token>& tokens,
                                                        std::size_t kept,
                                                        std::vector<llama_token>& evaluated,
                                                        const StreamSink& sink) {
  const auto total = static_cast<uint32_t>(tokens.size());
  sink(records::PromptProgress{state.job_id, static_cast<uint32_t>(kept), total});
  // Stays -1 when `kept` already covers every token, since the loop then has no step to run.
  int32_t logits_index = -1;
  for (std::size_t position = kept; position < tokens.size();) {
    // Cancelling between steps leaves `evaluated` intact: it lists just the steps that succeeded.
    if (state.cancel->load()) return std::unexpected(GenerationError::Cancelled());
    auto next = evaluate_prompt_step(context, *state.cancel, position, tokens, &evaluated);
    if (!next) {
      // After a failed step the context may hold part of a batch, so its memory and the record are
      // emptied together. Clearing one alone would let a later prompt reuse tokens that are not
      // there.
      clear_context_memory(context);
      evaluated.clear();
      return std::unexpected(next.error());
    }
    evaluated.insert(evaluated.end(), tokens.begin() + static_cast<std::ptrdiff_t>(position),
                     tokens.begin() + static_cast<std::ptrdiff_t>(*next));
    sink(records::PromptProgress{state.job_id, static_cast<uint32_t>(*next), total});
    // The index counts from the start of the last step, not of the prompt: with 1000 tokens and a
    // last step from 512 to 1000 it is 487.
    if (*next == tokens.size()) logits_index = static_cast<int32_t>(*next - position - 1);
    position = *next;
  }
  return logits_index;
}

// Bans the call-start token of the prompt's tool format from ordinary sampling (only the loop's
// call decision may start a call) and, when the request offers tools, sets up their grammars.
// Answers the banned ids. A format whose start marker is not one token offers no tools.
std::expected<std::vector<llama_token>, GenerationError> prepare_tool_calling(
    const llama_model* model, std::optional<ToolFormat> format,
    const std::optional<records::ToolRequest>& request, GenerationState& state) {
  if (!format) return std::vector<llama_token>{};
  auto start = single_token_id(model, tool_format_spec(*format).start_marker);
  if (!start) return std::vector<llama_token>{};
  std::vector<llama_token> banned = {*start};
  // The ban holds even when no tool is offered or the allowed list is empty; state.tool_call then
  // stays unset and read_tool_outcome gives an empty outcome.
  if (!request || (request->allowed && request->allowed->empty())) return banned;
  auto full = build_tool_grammar_sampler(*format, *request, model, false);
  if (!full) return std::unexpected(full.error());
  SamplerChain restricted;
  // The second grammar is built only for a request with an allowed list; otherwise
  // call_end_grammar receives an empty chain.
  if (request->allowed) {
    auto built = build_tool_grammar_sampler(*format, *request, model, true);
    if (!built) return std::unexpected(built.error());
    restricted = std::move(*built);
  }
  ToolCallState tools;
  tools.call_end_grammar = std::move(restricted);
  tools.request = *request;
  tools.min_call_probability = request->min_call_probability;
  tools.tool_grammar = std::move(*full);
  tools.call_start_token = *start;
  tools.format = *format;
  // Set last, so a grammar that fails to build leaves no half-filled tool state behind.
  state.tool_call = std::move(tools);
  return banned;
}

// The tool outcome of a finished generation; a call that cannot be read back is the job's error.
// A complete call's text and tokens are appended to `cache`, since the model wrote them after the
// prompt and the next pass of the job renders that call back.
std::expected<records::ToolOutcome, GenerationError> read_tool_outcome(
    const GenerationState& state, std::optional<PromptCache>& cache) {
  records::ToolOutcome outcome;
  if (!state.tool_call) return outcome;
  const ToolCallState& tools = *state.tool_call;
  // This flag selects the prefix parser, which has no error to report, marks the outcome as
  // abstained and keeps the call out of the cache below. Text still in a call without the flag
  // goes to the parser that can fail the job.
  if (tools.tool_call_complete) {
    outcome.calls = parse_tool_calls_prefix(tools.format, tools.call_text, tools.request);
  } else if (tools.decision == ToolDecision::in_call) {
    auto calls = parse_generated_tool_calls(tools.format, tools.call_text, tools.request,
                                            state.finish_reason == records::FinishReason::eog);
    if (!calls) return std::unexpected(calls.error());
    outcome.calls = std::move(*calls);
  }
  // An infinite or NaN probability is left out of the outcome.
  if (tools.call_probability && std::isfinite(*tools.call_probability)) {
    outcome.call_probability = tools.call_probability;
  }
  outcome.abstained = tools.tool_call_complete;
  outcome.rejected_steps = static_cast<uint32_t>(tools.rejected_steps);
  // Text and tokens are extended together or not at all, because prompt_tokens matches on the text
  // and then takes the tokens on faith.
  if (cache && !tools.tool_call_complete && !outcome.calls.empty() &&
      is_valid_utf8(tools.call_text)) {
    cache->text += tools.call_text;
    cache->tokens.insert(cache->tokens.end(), tools.call_tokens.begin(), tools.call_tokens.end());
  }
  return outcome;
}

}  // namespace

// Unset gives 8192 and 50 gives 50. Zero and negative values give 0; casting -1 directly would
// give an enormous limit.
uint64_t output_limit_of(const records::ChatRequest& request) {
  if (!request.max_tokens) return kDefaultOutputLimit;
  return *request.max_tokens > 0 ? static_cast<uint64_t>(*request.max_tokens) : 0;
}

// Holds the worker's lock for the whole run, so generations on one worker follow one another. On
// success it returns the prompt's text and tokens for the next pass, without the generated reply,
// or nothing for a request with images.
std::expected<std::optional<PromptCache>, GenerationError> run_chat_generation(
    WorkerState& worker, const records::ChatRequest& request, std::optional<PromptCache> cache,
    GenerationState& state, const StreamSink& sink) {
  std::lock_guard lock(worker.generation_lock);
  ContextHolder& context = *worker.context;
  auto revived = revive_inference_context(context);
  if (!revived) return std::unexpected(revived.error());
  // A revived context no longer holds the earlier tokens, so the record of them goes too.
  if (*revived) worker.evaluated_tokens.clear();

  const std::size_t image_count = request.image_paths ? request.image_paths->size() : 0;
  const std::string marker = request.media_marker.value_or(default_media_marker());
  // Marker reconciliation works on a copy, leaving the caller's request as it came.
  std::vector<records::ChatMessage> messages = request.messages;
  if (image_count > 0) {
    if (auto matched = reconcile_media_markers(messages, marker, image_count); !matched) {
      return std::unexpected(matched.error());
    }
  }
  const llama_model* model = context.model();
  // Picked once and kept on the worker, so counting and generating render with the same marker.
  if (!worker.special_texts) worker.special_texts = pick_private_marker(model);
  auto rendered = render_chat_prompt(model, messages, request.template_override,
                                     request.add_assistant.value_or(true), *worker.special_texts,
                                     request.tools);
  if (!rendered) return std::unexpected(rendered.error());
  auto banned = prepare_tool_calling(model, rendered->tool_format, request.tools, state);
  if (!banned) return std::unexpected(banned.error());
  const uint32_t n_ctx = context.context_size();
  // Captures by reference, including the banned ids, so it may be called only within this function
  // and after prepare_tool_calling has succeeded.
  const auto chain_of = [&] {
    return build_sampler_chain(model, sampling_settings_of(request), n_ctx, *banned);
  };

  if (image_count > 0) {
    const MultimodalInputs inputs{*request.image_paths, request.mmproj_path, marker,
                                  rendered->text};
    auto ran = run_multimodal_generation(context, worker.projectors, worker.evaluated_tokens,
                                         inputs, state, chain_of);
    if (!ran) return std::unexpected(ran.error());
    return std::nullopt;
  }

  auto tokens = prompt_tokens(model, rendered->text, std::move(cache));
  if (!tokens) return std::unexpected(tokens.error());
  // A prompt that exactly fills the context passes: with n_ctx 4096, 4096 tokens are accepted and
  // 4097 refused. The int32_t bound keeps the later casts of the count from overflowing.
  if (tokens->size() > n_ctx ||
      tokens->size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return std::unexpected(GenerationError::PromptTooLong(tokens->size(), n_ctx));
  }
  state.prompt_tokens = static_cast<uint32_t>(tokens->size());
  if (context.batch_size() == 0) {
    return std::unexpected(GenerationError::InvalidInput("Context batch size is 0"));
  }
  // `kept` is the number of leading tokens the context already holds; evaluation starts right
  // after them.
  const std::size_t kept = reuse_cached_prefix(context, worker.evaluated_tokens, *tokens);
  auto logits_index =
      evaluate_prompt(context, state, *tokens, kept, worker.evaluated_tokens, sink);
  if (!logits_index) return std::unexpected(logits_index.error());

  auto chain = chain_of();
  if (!chain) return std::unexpected(chain.error());
  accept_prompt_tokens(chain->get(), *tokens);
  auto looped = run_token_loop(state, context, chain->get(), worker.evaluated_tokens,
                               static_cast<llama_pos>(tokens->size()), *logits_index);
  if (!looped) return std::unexpected(looped.error());
  return PromptCache{std::move(rendered->text), std::move(*tokens)};
}

// Waits for a running generation, as it takes the same lock. The count is not checked against the
// context size, so it can exceed what generate_chat would accept.
std::expected<uint64_t, GenerationError> count_prompt_tokens(WorkerState& worker,
                                                             const records::ChatRequest& request) {
  if (request.image_paths && !request.image_paths->empty()) {
    return std::unexpected(
        GenerationError::Unsupported("Text measurement does not count image positions"));
  }
  std::lock_guard lock(worker.generation_lock);
  const llama_model* model = worker.context->model();
  if (!worker.special_texts) worker.special_texts = pick_private_marker(model);
  auto rendered = render_chat_prompt(model, request.messages, request.template_override,
                                     request.add_assistant.value_or(true), *worker.special_texts,
                                     request.tools);
  if (!rendered) return std::unexpected(rendered.error());
  auto tokens = tokenize_prompt(model, rendered->text);
  if (!tokens) return std::unexpected(tokens.error());
  return tokens->size();
}

std::expected<uint64_t, GenerationError> measure_prompt(WorkerHandle& worker,
                                                        const records::ChatRequest& request) {
  // The job owns a copy of the request, so it does not depend on the lifetime of the caller's
  // object.
  return submit_worker_job<uint64_t>(
      worker, [copy = request](WorkerState& state) { return count_prompt_tokens(state, copy); });
}

// Validates before taking the lock, so a refused tool request neither waits for the worker nor
// changes it. The cache passed in is consumed; its successor comes back in the result.
std::expected<ChatGenerationResult, GenerationError> generate_chat(
    WorkerState& worker, const records::ChatRequest& request, std::optional<PromptCache> cache,
    int64_t job_id, std::shared_ptr<std::atomic<bool>> cancel, const StreamSink& sink,
    std::chrono::steady_clock::time_point started) {
  if (request.tools) {
    if (request.grammar) {
      return std::unexpected(
          GenerationError::InvalidInput("Tools cannot be combined with a custom grammar"));
    }
    if (request.image_paths && !request.image_paths->empty()) {
      return std::unexpected(GenerationError::Unsupported("Tools are not available with images"));
    }
    if (auto valid = validate_tool_request(*request.tools); !valid) {
      return std::unexpected(valid.error());
    }
  }
  GenerationState state;
  state.cancel = std::move(cancel);
  // Refers to the caller's sink without copying it, which holds because `state` does not outlive
  // this call.
  state.sink = [&sink](records::TextPiece piece) { sink(std::move(piece)); };
  state.stop_sequences = request.stop_sequences.value_or(std::vector<std::string>{});
  state.job_id = job_id;
  state.output_limit = output_limit_of(request);

  auto ran = catch_panic(
      [&] { return run_chat_generation(worker, request, std::move(cache), state, sink); });
  // Two layers of failure: an empty `ran` means a panic, while an error inside it is an ordinary
  // one, handled further down. After a panic the record may not match the context, so it is
  // dropped under the lock and the next prompt finds no prefix to reuse.
  if (!ran) {
    std::lock_guard lock(worker.generation_lock);
    worker.evaluated_tokens.clear();
    return std::unexpected(GenerationError::Panicked());
  }
  if (!*ran) return std::unexpected(ran->error());
  std::optional<records::ToolOutcome> tools;
  if (request.tools) {
    // Passes the returned cache by reference, so a call that was read back extends it before it
    // moves into the result.
    auto outcome = read_tool_outcome(state, **ran);
    if (!outcome) return std::unexpected(outcome.error());
    tools = std::move(*outcome);
  }

  // Measured from the caller's `started`, so time spent before this function was entered counts as
  // well.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  records::GenerationSummary summary;
  summary.job_id = job_id;
  summary.prompt_tokens = static_cast<int32_t>(state.prompt_tokens);
  summary.generated_tokens = state.generated_tokens;
  summary.total_time_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  summary.finish_reason = state.finish_reason;
  summary.tools = std::move(tools);
  return ChatGenerationResult{std::move(summary), std::move(**ran)};
}

}  // namespace avno::llm
