/*
 * Builds the model presets by joining two tables: the rows here give names, files and sizes, while
 * the pins in the download settings give organisation, revision and digests. An override from the
 * settings can then replace digests and sizes. The device policy picks a list of ids from platform
 * and memory and turns it into presets through resolve_preset_ids. A row without a pin, or an id
 * without a row, ends in a panic.
 */
#include "assistant/config/model_presets.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "assistant/config/download_settings.h"
#include "libs/log/panic.h"

namespace avno::config {
namespace {

struct PresetRow {
  std::string_view id;
  std::string_view title;
  std::string_view repository;
  std::string_view model_file;
  uint64_t size;
  std::string_view mmproj_file;  // empty: no projector
  uint64_t mmproj_size;
};

// Row order is the order model_presets() returns. Several rows share the projector name
// mmproj-F16.gguf; the repository in the address keeps those files apart.
constexpr std::array<PresetRow, 7> kCatalogue = {{
    {"lfm-350m", "LFM 2.5 350M (Q4_0)", "LFM2.5-350M-GGUF", "LFM2.5-350M-Q4_0.gguf", 219309792, "",
     0},
    {"lfm-vl-1.6b", "LFM 2.5 VL 1.6B (Q4_0)", "LFM2.5-VL-1.6B-GGUF", "LFM2.5-VL-1.6B-Q4_0.gguf",
     695752480, "mmproj-LFM2.5-VL-1.6b-Q8_0.gguf", 583109888},
    {"qwen-0.8b", "Qwen 3.5 0.8B (Q4_K_M)", "Qwen3.5-0.8B-GGUF", "Qwen3.5-0.8B-Q4_K_M.gguf",
     532517120, "mmproj-F16.gguf", 204987232},
    {"qwen-2b-q8", "Qwen 3.5 2B (Q8_0)", "Qwen3.5-2B-GGUF", "Qwen3.5-2B-Q8_0.gguf", 2012012800,
     "mmproj-F16.gguf", 668227264},
    {"qwen-4b-q4km", "Qwen 3.5 4B (Q4_K_M)", "Qwen3.5-4B-GGUF", "Qwen3.5-4B-Q4_K_M.gguf",
     2740937888, "mmproj-F16.gguf", 672423616},
    {"gemma-4-e4b-q4km", "Gemma 4 E4B (Q4_K_M)", "gemma-4-E4B-it-GGUF",
     "gemma-4-E4B-it-Q4_K_M.gguf", 4977171584, "mmproj-F16.gguf", 990372672},
    {"gemma-4-e2b-q4km", "Gemma 4 E2B (Q4_K_M)", "gemma-4-E2B-it-GGUF",
     "gemma-4-E2B-it-Q4_K_M.gguf", 3106738272, "mmproj-F16.gguf", 985654080},
}};

constexpr uint64_t kGiB = uint64_t{1} << 30;

// Every row needs a pin with the same id. Because model_presets() builds all rows, one missing pin
// makes the whole call panic, even for a caller interested in another preset.
const settings::PresetPin& pin_for(std::string_view id) {
  for (const auto& pin : settings::kPresetPins) {
    if (pin.id == id) return pin;
  }
  avno::panic("preset id is in the catalog");
}

std::string file_url(const PresetRow& row, const settings::PresetPin& pin, std::string_view file) {
  return fmt::format("{}/{}/{}/resolve/{}/{}", settings::model_host_base_url(), pin.organisation,
                     row.repository, pin.revision, file);
}

ModelPreset build_preset(const PresetRow& row) {
  const auto& pin = pin_for(row.id);
  ModelPreset preset{std::string(row.id),
                     std::string(row.title),
                     file_url(row, pin, row.model_file) + "?download=true",
                     std::string(pin.model_sha256),
                     row.size,
                     {},
                     {},
                     {}};
  // An empty file name leaves all three projector fields unset, so the 0 in the lfm-350m row never
  // reaches a preset as a size.
  if (!row.mmproj_file.empty()) {
    preset.mmproj_url = file_url(row, pin, row.mmproj_file);
    preset.mmproj_sha256 = std::string(pin.mmproj_sha256);
    preset.mmproj_size = row.mmproj_size;
  }
  // An override replaces digests and sizes but leaves both addresses as built above.
  if (auto pins = settings::model_preset_pin_override(row.id)) {
    preset.sha256 = std::move(pins->model.sha256);
    preset.size = pins->model.size;
    // Without the second condition, projector data in an override could give a digest and a size
    // to a preset with no projector address, breaking the rule that the three are present
    // together.
    if (pins->mmproj && preset.mmproj_url) {
      preset.mmproj_sha256 = std::move(pins->mmproj->sha256);
      preset.mmproj_size = pins->mmproj->size;
    }
  }
  return preset;
}

ModelPolicy single_preset_policy(std::string_view id) {
  const auto catalogue = model_presets();
  const std::array<std::string_view, 1> ids = {id};
  auto chosen = resolve_preset_ids(ids, catalogue);
  return ModelPolicy{chosen.front(), chosen, chosen};
}

}  // namespace

std::vector<ModelPreset> model_presets() {
  std::vector<ModelPreset> presets;
  presets.reserve(kCatalogue.size());
  for (const auto& row : kCatalogue) presets.push_back(build_preset(row));
  return presets;
}

std::vector<ModelPreset> resolve_preset_ids(std::span<const std::string_view> ids,
                                            std::span<const ModelPreset> catalogue) {
  std::vector<ModelPreset> resolved;
  resolved.reserve(ids.size());
  for (const auto id : ids) {
    auto it = std::find_if(catalogue.begin(), catalogue.end(),
                           [id](const ModelPreset& p) { return p.id == id; });
    if (it == catalogue.end()) avno::panic("preset id is in the catalog");
    // Copied, not moved: the same id may come up again, and the catalogue belongs to the caller.
    resolved.push_back(*it);
  }
  return resolved;
}

ModelPolicy model_policy(PlatformKind platform, std::optional<uint64_t> total_memory) {
  if (platform != PlatformKind::desktop) {
    if (!total_memory) return single_preset_policy("lfm-350m");
    // The larger limit is tested first, since anything above 8 GiB is also above 4 GiB. Both are
    // strict: 8589934592 bytes gives lfm-vl-1.6b, one byte more gives gemma-4-e2b-q4km.
    if (*total_memory > 8 * kGiB) return single_preset_policy("gemma-4-e2b-q4km");
    if (*total_memory > 4 * kGiB) return single_preset_policy("lfm-vl-1.6b");
    return single_preset_policy("lfm-350m");
  }
  static constexpr std::array<std::string_view, 5> kLargeVisible = {
      "gemma-4-e4b-q4km", "qwen-4b-q4km", "lfm-vl-1.6b", "qwen-0.8b", "qwen-2b-q8"};
  static constexpr std::array<std::string_view, 4> kSmallVisible = {
      "lfm-vl-1.6b", "qwen-0.8b", "qwen-2b-q8", "gemma-4-e2b-q4km"};
  const bool large = total_memory && *total_memory >= 16 * kGiB;
  const auto catalogue = model_presets();
  std::span<const std::string_view> visible =
      large ? std::span<const std::string_view>(kLargeVisible)
            : std::span<const std::string_view>(kSmallVisible);
  // The head of the visible list is the default, so reordering either array can change the default
  // model.
  auto default_model = resolve_preset_ids(visible.first(1), catalogue).front();
  // The user may prefer any catalogue preset, even one that is not shown, such as lfm-350m on a
  // desktop.
  return ModelPolicy{std::move(default_model), resolve_preset_ids(visible, catalogue), catalogue};
}

}  // namespace avno::config
