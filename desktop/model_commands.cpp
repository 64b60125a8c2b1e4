#include "desktop/model_commands.h"

#include <algorithm>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "assistant/config/embedding_model.h"
#include "assistant/config/model_presets.h"

namespace avno::desktop {

namespace {

ModelPresetView to_view(const config::ModelPreset& p) {
  return ModelPresetView{p.id, p.title, p.url, p.sha256, p.mmproj_url, p.mmproj_sha256};
}

std::vector<ModelPresetView> to_views(const std::vector<config::ModelPreset>& presets) {
  std::vector<ModelPresetView> out;
  out.reserve(presets.size());
  for (const auto& p : presets) out.push_back(to_view(p));
  return out;
}

bool installed(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

}  // namespace

ModelPolicyView desktop_model_policy(std::optional<std::uint64_t> total_memory_bytes) {
  const config::ModelPolicy policy = config::model_policy(config::PlatformKind::desktop, total_memory_bytes);
  return ModelPolicyView{to_view(policy.default_model), to_views(policy.visible_models),
                         to_views(policy.allowed_preferred_models)};
}

std::expected<ModelStatus, CommandError> llm_model_status(const model::State& state, std::string_view model_id) {
  const auto presets = config::model_presets();
  const auto preset = std::ranges::find(presets, model_id, &config::ModelPreset::id);
  if (preset == presets.end()) return std::unexpected(CommandError{"Unknown model: " + std::string(model_id), "invalid_target"});
  // An asset's files live under the store root and the asset's key ("models"/<id>).
  const std::filesystem::path dir = state.asset_root / "models" / preset->id;
  const std::filesystem::path embedding = state.asset_root / "models" / config::embedding_model_entry().id / "model.gguf";
  ModelStatus status;
  status.model_path = (dir / "model.gguf").string();
  bool all = installed(dir / "model.gguf");
  if (preset->mmproj_url) {
    status.mmproj_path = (dir / "mmproj.gguf").string();
    all = all && installed(dir / "mmproj.gguf");
  }
  status.downloaded = all && installed(embedding);
  return status;
}

}  // namespace avno::desktop
