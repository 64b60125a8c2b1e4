/*
 * Hands out the per-pack permits and, at exit, cancels running downloads before it empties the
 * loaded packs, locking one map at a time.
 */
#include "desktop/commands/knowledge/knowledge_state.h"

namespace avno::desktop::knowledge {

std::shared_ptr<shell::Semaphore> pack_operation_lock(State& state, const std::string& stable_id) {
  auto locks = state.pack_locks.lock_ignoring_poison();
  // For a new id operator[] inserts a null pointer, which the next line fills.
  auto& lock = (*locks)[stable_id];
  if (!lock) lock = std::make_shared<shell::Semaphore>();
  return lock;
}

void clear_knowledge_state_on_exit(shell::App& app) {
  auto state = app.states().try_state<State>();
  if (!state) return;
  {
    auto downloads = state->downloads.lock_ignoring_poison();
    for (auto& [id, download] : *downloads) download.token.request_cancel();
  }
  state->loaded_packs->lock_ignoring_poison()->clear();
}

}  // namespace avno::desktop::knowledge
