// The application's one language-model state and the operations the assistant commands share
// over it. Start here for the llm commands; llm_commands.h holds the command bodies.
//
// Thread contract: every member has its own synchronisation. Lock order everywhere: the permit
// first, then the model store, then the context store; the stores are held only for a swap or a
// copy of a handle, never across engine work.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "assistant/llm/generation_error.h"
#include "assistant/llm/model.h"
#include "assistant/llm/worker.h"
#include "desktop/commands/conversation/prepared_turn.h"
#include "desktop/records/command_error.h"
#include "libs/sync/poison_mutex.h"
#include "shell/app.h"
#include "shell/runtime.h"

namespace avno::desktop::llm {

namespace engine = ::avno::llm;

// What conversation preparation keeps beside one inference context: where the knowledge block
// of the last saved grounded reply sits (filled when a prepared reply is saved).
struct ConversationCache {
  ::avno::conversation::GroundingSlot record;
};

// The inference worker (which owns the one inference context and reports its size) and its cache,
// stored and dropped together.
struct LoadedContext {
  engine::SharedWorker worker;
  std::shared_ptr<ConversationCache> cache;
};

struct State {
  // Raised by a cancel-all and at exit; shared with work that compares it later.
  std::shared_ptr<std::atomic<uint64_t>> retrieval_epoch =
      std::make_shared<std::atomic<uint64_t>>(0);
  sync::PoisonMutex<engine::SharedModel> model;
  sync::PoisonMutex<std::optional<LoadedContext>> context;
  // Serialises model and context changes with generation, preparation and retrieval; waiters are
  // served in arrival order and wait without holding a thread (`co_await permit.acquire_async()`).
  shell::Semaphore permit;
  // Raised by every change of the model or the context store.
  std::atomic<uint64_t> model_state_epoch{0};
};

// Stores `model` and `worker` (with a new, empty cache when a worker is given) in one step and
// raises the model-state epoch. Errors ("lock"): "Failed to lock LLM model store", "Failed to lock
// LLM context store"; the given handles are then dropped and nothing changes. Any thread.
std::expected<void, CommandError> set_llm_model_and_context(State& state,
                                                              engine::SharedModel model,
                                                              engine::SharedWorker worker);

// Shared copies of the stored worker and its cache. Errors: "lock" "Failed to lock model
// context"; "llm_not_ready" "Model context not loaded". Any thread.
std::expected<LoadedContext, CommandError> loaded_model_context(State& state);

// The exit clean-up of a registered state: raises the retrieval epoch, clears both stores (the
// model-state epoch rises too) and logs under "App". A null state (not registered) only logs
// "LLM state unavailable during exit". Never fails.
void clear_llm_state_on_exit(State* state);
// The same for the application's registered state.
void clear_llm_state_on_exit(shell::App& app);

// The command error of an engine error: its code and its display text.
CommandError generation_command_error(const engine::GenerationError& error);

}  // namespace avno::desktop::llm
