// The managed knowledge-pack state: loaded packs, running pack downloads and the per-pack
// operation locks. Own synchronisation: one poisonable mutex per map; no operation holds two.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "libs/assets/cancel_token.h"
#include "libs/sync/poison_mutex.h"
#include "shell/app.h"
#include "shell/runtime.h"

namespace avno::retrieval {
struct PackIndex;
}

namespace avno::desktop::knowledge {

// The open index of a pack's active revision and that revision folder's path, which tells a
// reconcile whether the open index is still the active one.
struct LoadedPack {
  std::shared_ptr<avno::retrieval::PackIndex> index;
  std::string revision_path;
};

using LoadedPacks = std::map<std::string, LoadedPack>;

// One running pack download: what cancels it, and the percent it last reported, which a
// listing shows while the download keeps the pack's files to itself.
struct RunningDownload {
  assets::CancelToken token;
  std::shared_ptr<std::atomic<std::int32_t>> percent = std::make_shared<std::atomic<std::int32_t>>(0);
};

struct State {
  // Shared so that retrieval work may keep the map while the state is cleared.
  std::shared_ptr<sync::PoisonMutex<LoadedPacks>> loaded_packs =
      std::make_shared<sync::PoisonMutex<LoadedPacks>>();
  sync::PoisonMutex<std::map<std::string, RunningDownload>> downloads;
  // Per pack, the code of its last failed download, until its next download starts.
  sync::PoisonMutex<std::map<std::string, std::string>> download_errors;
  // Created on first use and never removed; the permit holder alone works on that pack's files
  // and its loaded entry.
  sync::PoisonMutex<std::map<std::string, std::shared_ptr<shell::Semaphore>>> pack_locks;
  // Seam for tests: the first listing to hold a pack's permit takes this and runs it before it
  // reconciles the pack, so a test can keep that permit held. Empty in the product.
  sync::PoisonMutex<std::function<void()>> listing_hold;
};

// The one-permit lock of `stable_id`.
std::shared_ptr<shell::Semaphore> pack_operation_lock(State& state, const std::string& stable_id);

// Exit clean-up: asks every running pack download to stop (without waiting) and drops every
// loaded pack. Writes no record.
void clear_knowledge_state_on_exit(shell::App& app);

}  // namespace avno::desktop::knowledge
