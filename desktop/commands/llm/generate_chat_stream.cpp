#include "desktop/commands/llm/generate_chat_stream.h"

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
