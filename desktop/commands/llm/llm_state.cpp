#include "desktop/commands/llm/llm_state.h"

#include "libs/log/backend_log.h"

namespace avno::desktop::llm {

void clear_llm_state_on_exit(shell::App& app) {
  auto state = app.states().try_state<State>();
  if (!state) {
    log::write_backend_log("App", "LLM state unavailable during exit");
    return;
  }
  state->retrieval_epoch->fetch_add(1, std::memory_order_acq_rel);
  auto model = state->model.lock();
  if (!model) {
    log::write_backend_log("App", "failed to clear LLM state during exit error=the model slot's lock is poisoned");
    return;
  }
  (**model).reset();
  log::write_backend_log("App", "cleared LLM model");
  auto context = state->context.lock();
  if (!context) {
    log::write_backend_log("App", "failed to clear LLM state during exit error=the context slot's lock is poisoned");
    return;
  }
  (**context).reset();
  log::write_backend_log("App", "cleared LLM context");
}

}  // namespace avno::desktop::llm
