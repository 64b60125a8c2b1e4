#include "desktop/commands/knowledge/knowledge_state.h"

namespace avno::desktop::knowledge {

void clear_knowledge_state_on_exit(shell::App& app) {
  auto state = app.states().try_state<State>();
  if (!state) return;
  {
    auto downloads = state->downloads.lock_ignoring_poison();
    for (auto& [id, token] : *downloads) token.request_cancel();
  }
  state->loaded_packs->lock_ignoring_poison()->clear();
}

}  // namespace avno::desktop::knowledge
