/*
 * Derives both folders from the data folder: "/data" gives "/data/assets" and "/data/models".
 */
#include "assistant/model/model_state.h"

namespace avno::model {

std::shared_ptr<State> asset_store_paths(std::filesystem::path data_dir) {
  auto state = std::make_shared<State>();
  state->assets_root = data_dir / "assets";
  state->legacy_models_dir = data_dir / "models";
  return state;
}

}  // namespace avno::model
