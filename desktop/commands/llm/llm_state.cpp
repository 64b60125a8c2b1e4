/*
 * Swaps, hands out and clears the model handle and the worker with its cache, all kept in one
 * shared state. A swap takes both store locks before it writes, and a read copies the handles out
 * under the context lock, so callers work on their own copies afterwards. Clearing at exit is the
 * same swap with null handles.
 */
#include "desktop/commands/llm/llm_state.h"

#include "libs/log/backend_log.h"

namespace avno::desktop::llm {
namespace {

CommandError lock_failure(std::string message) { return {std::move(message), "lock"}; }

}  // namespace

std::expected<void, CommandError> set_llm_model_and_context(State& state,
                                                              engine::SharedModel model,
                                                              engine::SharedWorker worker) {
  auto model_store = state.model.lock();
  if (!model_store) return std::unexpected(lock_failure("Failed to lock LLM model store"));
  auto context_store = state.context.lock();
  if (!context_store) return std::unexpected(lock_failure("Failed to lock LLM context store"));
  **model_store = std::move(model);
  std::optional<LoadedContext>& stored = **context_store;
  if (worker) {
    // A new worker gets its own new cache, so what was recorded for the previous context is not
    // read against this one.
    stored = LoadedContext{std::move(worker), std::make_shared<ConversationCache>()};
  } else {
    stored.reset();
  }
  // Both guards are still held, so whoever locks a store next finds the new contents and the
  // raised epoch together.
  state.model_state_epoch.fetch_add(1);
  return {};
}

std::expected<LoadedContext, CommandError> loaded_model_context(State& state) {
  auto context_store = state.context.lock();
  if (!context_store) return std::unexpected(lock_failure("Failed to lock model context"));
  const std::optional<LoadedContext>& stored = **context_store;
  if (!stored) return std::unexpected(CommandError{"Model context not loaded", "llm_not_ready"});
  return *stored;
}

void clear_llm_state_on_exit(State* state) {
  if (state == nullptr) {
    log::write_backend_log("App", "LLM state unavailable during exit");
    return;
  }
  // Raised before the swap, so it counts even when a store lock fails and the function returns
  // early.
  state->retrieval_epoch->fetch_add(1);
  auto cleared = set_llm_model_and_context(*state, nullptr, nullptr);
  if (!cleared) {
    log::write_backend_log(
        "App", "failed to clear LLM state during exit error=" + cleared.error().message);
    return;
  }
  log::write_backend_log("App", "cleared LLM model");
  log::write_backend_log("App", "cleared LLM context");
}

// The temporary from try_state lives until the call has returned, so the raw pointer is used only
// while that handle exists.
void clear_llm_state_on_exit(shell::App& app) { clear_llm_state_on_exit(app.states().try_state<State>().get()); }

CommandError generation_command_error(const engine::GenerationError& error) {
  return {error.message(), std::string(error.code())};
}

}  // namespace avno::desktop::llm
