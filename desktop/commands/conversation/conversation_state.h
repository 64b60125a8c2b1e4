// The managed map of prepared conversations. Own synchronisation (one poisonable mutex).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "libs/sync/poison_mutex.h"

namespace avno::conversation {
struct PreparedConversation;
}

namespace avno::desktop::conversation {

struct State {
  sync::PoisonMutex<std::map<std::string, std::shared_ptr<avno::conversation::PreparedConversation>>> prepared;
};

}  // namespace avno::desktop::conversation
