/*
 * Answers two read-only questions: which presets the desktop offers for a given amount of memory,
 * and where one preset's files lie and whether they are installed. The answers are plain view
 * records built from the catalogue and the asset store, with nothing written except a log line.
 * The status goes through command_model_asset, the step the download also uses, so both mean the
 * same files for the same id.
 */
#include "desktop/model_commands.h"

#include <algorithm>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "assistant/config/embedding_model.h"
#include "assistant/config/model_presets.h"
#include "assistant/model/model_assets.h"
#include "desktop/model_download_commands.h"
#include "libs/log/backend_log.h"

namespace avno::desktop {

namespace {

// The braces fill the view by position, so this order has to follow the member order of
// ModelPresetView.
ModelPresetView to_view(const config::ModelPreset& p) {
  return ModelPresetView{p.id, p.title, p.url, p.sha256, p.mmproj_url, p.mmproj_sha256};
}

std::vector<ModelPresetView> to_views(const std::vector<config::ModelPreset>& presets) {
  std::vector<ModelPresetView> out;
  out.reserve(presets.size());
  for (const auto& p : presets) out.push_back(to_view(p));
  return out;
}

}  // namespace

ModelPolicyView desktop_model_policy(std::optional<std::uint64_t> total_memory_bytes) {
  const config::ModelPolicy policy = config::model_policy(config::PlatformKind::desktop, total_memory_bytes);
  return ModelPolicyView{to_view(policy.default_model), to_views(policy.visible_models),
                         to_views(policy.allowed_preferred_models)};
}

std::expected<ModelStatus, CommandError> llm_model_status(const model::State& state, std::string_view model_id) {
  auto asset = command_model_asset(model_id);
  if (!asset) return std::unexpected(std::move(asset.error()));
  const assets::Asset embedding = model::knowledge_embedding_asset();
  const assets::AssetStore& store = *state.store;
  ModelStatus status;
  // When no path can be formed the page gets an empty string here, not an error.
  status.model_path = model::model_file_path(store, *asset).value_or("").string();
  // A preset without a projector leaves mmproj_path unset.
  if (auto mmproj = model::mmproj_file_path(store, *asset)) status.mmproj_path = mmproj->string();
  // Chat files alone are not enough: the embedding model is installed by the same download, so a
  // missing one still reads as not downloaded.
  status.downloaded = assets::is_asset_installed(store, *asset) && assets::is_asset_installed(store, embedding);
  // The page's model check reads this first; the start-up benchmark times it.
  log::write_backend_log("LLM", fmt::format("model status model_id={} downloaded={}", model_id, status.downloaded));
  return status;
}

}  // namespace avno::desktop
