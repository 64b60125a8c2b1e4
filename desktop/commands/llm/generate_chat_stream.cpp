#include "desktop/commands/llm/generate_chat_stream.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "libs/log/panic.h"

namespace avno::desktop::llm {

std::expected<void, CommandError> check_preparation_token(conversation::State& conversations,
                                                          const std::string& window_label,
                                                          const std::string& token) {
  (void)window_label;
  (void)token;
  auto prepared = conversations.prepared.lock();
  if (!prepared) {
    return std::unexpected(CommandError{"Preparation state is unavailable", "conversation"});
  }
  // No prepared conversation can be verified yet (its entry records are not built), so every
  // token is treated as naming none.
  return std::unexpected(
      CommandError{"Conversation or model changed; retry the reply", "conversation"});
}

namespace {

std::optional<int32_t> wrapping_sum(std::optional<int32_t> a, std::optional<int32_t> b) {
  if (!a || !b) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(*a) + static_cast<uint32_t>(*b));
}

std::optional<float> smaller_known(std::optional<float> a, std::optional<float> b) {
  if (!a || !b) return std::nullopt;
  if (std::isnan(*a)) return b;
  if (std::isnan(*b)) return a;
  return std::min(*a, *b);
}

}  // namespace

records::GenerationSummary merge_partial_results(records::GenerationSummary first,
                                                 records::GenerationSummary second) {
  records::GenerationSummary merged = std::move(second);
  if (first.tools && !merged.tools) {
    merged.tools = std::move(first.tools);
  } else if (first.tools && merged.tools) {
    records::ToolOutcome& b = *merged.tools;
    records::ToolOutcome a = std::move(*first.tools);
    const bool second_called = !b.calls.empty();
    a.calls.insert(a.calls.end(), std::make_move_iterator(b.calls.begin()),
                   std::make_move_iterator(b.calls.end()));
    b.calls = std::move(a.calls);
    b.abstained = a.abstained || b.abstained;
    b.rejected_steps += a.rejected_steps;  // unsigned: wraps
    b.call_probability =
        second_called ? smaller_known(a.call_probability, b.call_probability) : a.call_probability;
  }
  merged.prompt_tokens = wrapping_sum(first.prompt_tokens, merged.prompt_tokens);
  merged.generated_tokens = wrapping_sum(first.generated_tokens, merged.generated_tokens);
  return merged;
}

std::expected<records::GenerationSummary, CommandError> llm_generate_chat_stream(
    State& state, conversation::State& conversations, const std::string& window_label,
    records::ChatRequest request, const std::optional<std::string>& preparation_token,
    const engine::StreamSink& sink) {
  PermitGuard permit(state);
  if (preparation_token) {
    if (auto checked = check_preparation_token(conversations, window_label, *preparation_token);
        !checked) {
      return std::unexpected(checked.error());
    }
  }
  engine::SharedWorker worker;
  {
    auto store = state.context.lock();
    if (!store) return std::unexpected(CommandError{"Failed to lock LLM context store", "lock"});
    if (!**store) return std::unexpected(CommandError{"Model context not loaded", "llm_not_ready"});
    worker = (**store)->worker;
  }
  auto outcome = catch_panic([&] {
    return engine::run_generation_job(std::move(worker), std::move(request), sink);
  });
  if (!outcome) {
    log_command_panic("llm_generate_chat_stream", outcome.error());
    return std::unexpected(CommandError{"Generation panicked: " + outcome.error(), "llm"});
  }
  if (!*outcome) return std::unexpected(generation_command_error(outcome->error()));
  return std::move(**outcome);
}

}  // namespace avno::desktop::llm
