/*
 * Resets the shared database handle under its mutex at exit; a copy taken earlier keeps the
 * database alive, and a missing state or failed lock is logged.
 */
#include "desktop/commands/chat_db/chat_db_state.h"

#include "libs/log/backend_log.h"

namespace avno::desktop::chat_db {

void clear_chat_db_state(shell::App& app) {
  auto state = app.states().try_state<ChatDbState>();
  if (!state) {
    log::write_backend_log("App", "chat DB state unavailable during exit");
    return;
  }
  auto guard = state->db->lock();
  if (!guard) {
    log::write_backend_log("App", "failed to lock chat DB state during exit");
    return;
  }
  (**guard).reset();
  log::write_backend_log("App", "cleared chat DB state");
}

}  // namespace avno::desktop::chat_db
