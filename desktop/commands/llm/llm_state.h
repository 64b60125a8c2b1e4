// The managed language-model state shared by the llm, conversation and knowledge commands.
// Own synchronisation: one poisonable mutex per slot; the epochs are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "libs/sync/poison_mutex.h"
#include "shell/app.h"

namespace avno::llm {
class LoadedModel;
class InferenceContext;
}  // namespace avno::llm

namespace avno::desktop::llm {

struct State {
  // Raised whenever earlier retrieval work must stop; shared so that work may outlive the state.
  std::shared_ptr<std::atomic<std::uint64_t>> retrieval_epoch =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  sync::PoisonMutex<std::shared_ptr<avno::llm::LoadedModel>> model;
  sync::PoisonMutex<std::shared_ptr<avno::llm::InferenceContext>> context;
  // Raised when an inference context is stored or the context slot is emptied.
  std::atomic<std::uint64_t> model_state_epoch{0};
};

// Exit clean-up: raises the retrieval epoch and empties both slots, logging under "App".
void clear_llm_state_on_exit(shell::App& app);

}  // namespace avno::desktop::llm
