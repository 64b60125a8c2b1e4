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
#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>

#include "assistant/llm/generation_error.h"
#include "assistant/llm/model.h"
#include "assistant/llm/worker.h"
#include "desktop/commands/llm/guarded_slot.h"

namespace avno::llm {

// A failed command's answer: the message users see and the error code ("name"; none for errors
// that carry no code).
struct CommandFailure {
  std::string message;
  std::optional<std::string> name;

  friend bool operator==(const CommandFailure&, const CommandFailure&) = default;
};

// What conversation preparation keeps beside one inference context; its record belongs to the
// preparation code, which fills `record`.
struct ConversationCache {
  struct Record {};
  GuardedSlot<std::optional<Record>> record;
};

// The inference worker (which owns the one inference context) and its cache, stored together.
struct LoadedContext {
  SharedWorker worker;
  std::shared_ptr<ConversationCache> cache;
};

class State {
 public:
  // `resource_dir` is the program's resource folder (the CPU back-end variants sit in its "ggml").
  explicit State(std::filesystem::path resource_dir);

  const std::filesystem::path& resource_dir() const { return resource_dir_; }

  // Raised by a cancel-all and at exit; shared with work that compares it later.
  const std::shared_ptr<std::atomic<uint64_t>>& retrieval_epoch() const { return retrieval_epoch_; }
  // Raised by every change of the model or context store.
  std::atomic<uint64_t>& model_state_epoch() { return model_state_epoch_; }
  const std::atomic<uint64_t>& model_state_epoch() const { return model_state_epoch_; }

  GuardedSlot<SharedModel>& model_store() { return model_store_; }
  GuardedSlot<std::optional<LoadedContext>>& context_store() { return context_store_; }

  // Serialises model and context changes with generation, preparation and retrieval.
  std::binary_semaphore& permit() { return permit_; }

 private:
  std::filesystem::path resource_dir_;
  std::shared_ptr<std::atomic<uint64_t>> retrieval_epoch_;
  GuardedSlot<SharedModel> model_store_;
  GuardedSlot<std::optional<LoadedContext>> context_store_;
  std::binary_semaphore permit_{1};
  std::atomic<uint64_t> model_state_epoch_{0};
};

// Holds the permit for its lifetime.
class PermitGuard {
 public:
  explicit PermitGuard(State& state) : permit_(state.permit()) { permit_.acquire(); }
  ~PermitGuard() { permit_.release(); }
  PermitGuard(const PermitGuard&) = delete;
  PermitGuard& operator=(const PermitGuard&) = delete;

 private:
  std::binary_semaphore& permit_;
};

// Stores `model` and `worker` (with a new, empty cache when a worker is given) in one step and
// raises the model-state epoch. Errors ("lock"): "Failed to lock LLM model store", "Failed to lock
// LLM context store"; the given handles are then dropped and nothing changes. Any thread.
std::expected<void, CommandFailure> set_llm_model_and_context(State& state, SharedModel model,
                                                              SharedWorker worker);

// Shared copies of the stored worker and its cache. Errors: "lock" "Failed to lock model
// context"; "llm_not_ready" "Model context not loaded". Any thread.
std::expected<LoadedContext, CommandFailure> loaded_model_context(State& state);

// The exit clean-up: raises the retrieval epoch, clears both stores, logs under "App". A null
// state (not registered) only logs "LLM state unavailable during exit". Never fails.
void clear_llm_state_on_exit(State* state);

// The command error of an engine error: its code and its display text.
CommandFailure generation_command_error(const GenerationError& error);

}  // namespace avno::llm
