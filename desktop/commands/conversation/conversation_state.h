// The managed map of prepared conversations, one per window label and at most 8 windows.
// Own synchronisation (one poisonable mutex); taken before the chat-database state's lock,
// never while it is held.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "libs/sync/poison_mutex.h"

namespace avno::conversation {
struct PreparedConversation;
struct PreparedTurn;
}

namespace avno::desktop::conversation {

inline constexpr std::size_t kMaxPreparedWindows = 8;

struct State {
  sync::PoisonMutex<std::map<std::string, std::shared_ptr<avno::conversation::PreparedConversation>>> prepared;
};

}  // namespace avno::desktop::conversation
