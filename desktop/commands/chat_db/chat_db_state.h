// The managed chat-database state: the open database, once `chat_db_open` succeeded.
// Own synchronisation: the mutex is held only to take, replace or clear the handle, never while
// the database is used (see chat_store_commands.h).
#pragma once

#include <memory>

#include "libs/sync/poison_mutex.h"
#include "shell/app.h"

namespace avno::db {
class ChatDb;
}

namespace avno::desktop::chat_db {

struct ChatDbState {
  std::shared_ptr<sync::PoisonMutex<std::shared_ptr<avno::db::ChatDb>>> db =
      std::make_shared<sync::PoisonMutex<std::shared_ptr<avno::db::ChatDb>>>();
};

// Exit clean-up: drops this holder of the open database, logging under "App".
void clear_chat_db_state(shell::App& app);

}  // namespace avno::desktop::chat_db
