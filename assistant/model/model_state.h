// The managed model-file state: where the asset store and the legacy model folder live, and
// the running model download. Own synchronisation for the download slot.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "libs/sync/cancel_token.h"
#include "libs/sync/poison_mutex.h"

namespace avno::assets {
class AssetStore;
}

namespace avno::model {

struct State {
  std::filesystem::path assets_root;        // <data>/assets
  std::filesystem::path legacy_models_dir;  // <data>/models
  std::shared_ptr<assets::AssetStore> store;
  sync::PoisonMutex<std::optional<sync::CancelToken>> running_download;
};

// The model-file state of a data folder: "assets" and "models" under it, and the process-wide
// asset store of the "assets" root.
std::shared_ptr<State> asset_store_paths(std::filesystem::path data_dir);

}  // namespace avno::model
