// The managed knowledge-pack state: loaded packs, running pack downloads and the knowledge
// commands' own table. Own synchronisation: one poisonable mutex per map.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "libs/assets/cancel_token.h"
#include "libs/sync/poison_mutex.h"
#include "shell/app.h"

namespace avno::retrieval {
class KnowledgePack;
}

namespace avno::desktop::knowledge {

using LoadedPacks = std::map<std::string, std::shared_ptr<avno::retrieval::KnowledgePack>>;

struct State {
  // Shared so that retrieval work may keep the map while the state is cleared.
  std::shared_ptr<sync::PoisonMutex<LoadedPacks>> loaded_packs =
      std::make_shared<sync::PoisonMutex<LoadedPacks>>();
  sync::PoisonMutex<std::map<std::string, assets::CancelToken>> downloads;
  sync::PoisonMutex<std::map<std::string, std::string>> pack_paths;
};

// Exit clean-up: asks every running pack download to stop (without waiting) and drops every
// loaded pack. Writes no record.
void clear_knowledge_state_on_exit(shell::App& app);

}  // namespace avno::desktop::knowledge
