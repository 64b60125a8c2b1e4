/*
 * Serves a fixed list of seven model presets and derives from it what a device is offered. The
 * list is rebuilt for each lookup, and the policy names presets only by id, so renaming an id
 * means changing both the list and the policy; otherwise presets_by_ids throws.
 */
#include "assistant/config/model_catalogue_stub.h"

#include <stdexcept>

namespace avno::config {

namespace {

// The three projector fields are set together or not at all, so testing one of them tells whether
// the preset has a projector.
ModelPreset preset(std::string id, std::string title, std::uint64_t size, std::optional<std::uint64_t> mmproj_size) {
  ModelPreset p{std::move(id), std::move(title), "", "", size};
  if (mmproj_size) {
    p.mmproj_url = "";
    p.mmproj_sha256 = "";
    p.mmproj_size = mmproj_size;
  }
  return p;
}

std::vector<ModelPreset> presets_by_ids(const std::vector<std::string_view>& ids) {
  std::vector<ModelPreset> out;
  for (std::string_view id : ids) {
    auto p = find_preset(id);
    // Every id named here is in the catalogue; anything else is a build fault.
    if (!p) throw std::logic_error("preset id is in the catalog");
    out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace

std::vector<ModelPreset> model_presets() {
  return {
      preset("lfm-350m", "LFM 2.5 350M (Q4_0)", 219309792, std::nullopt),
      preset("lfm-vl-1.6b", "LFM 2.5 VL 1.6B (Q4_0)", 695752480, 583109888),
      preset("qwen-0.8b", "Qwen 3.5 0.8B (Q4_K_M)", 532517120, 204987232),
      preset("qwen-2b-q8", "Qwen 3.5 2B (Q8_0)", 2012012800, 668227264),
      preset("qwen-4b-q4km", "Qwen 3.5 4B (Q4_K_M)", 2740937888, 672423616),
      preset("gemma-4-e4b-q4km", "Gemma 4 E4B (Q4_K_M)", 4977171584, 990372672),
      preset("gemma-4-e2b-q4km", "Gemma 4 E2B (Q4_K_M)", 3106738272, 985654080),
  };
}

std::optional<ModelPreset> find_preset(std::string_view id) {
  for (auto& p : model_presets()) {
    // The vector is a temporary owned by this loop, so the match can be moved out instead of
    // copied.
    if (p.id == id) return std::move(p);
  }
  return std::nullopt;
}

ModelPolicy model_policy(PlatformKind platform, std::optional<std::uint64_t> total_memory_bytes) {
  if (platform == PlatformKind::desktop) {
    // 1 << 34 is 16 GiB, and exactly that much already counts as large. An unknown size takes the
    // smaller list.
    const bool large = total_memory_bytes && *total_memory_bytes >= (std::uint64_t{1} << 34);
    const std::vector<std::string_view> visible =
        large ? std::vector<std::string_view>{"gemma-4-e4b-q4km", "qwen-4b-q4km", "lfm-vl-1.6b", "qwen-0.8b",
                                              "qwen-2b-q8"}
              : std::vector<std::string_view>{"lfm-vl-1.6b", "qwen-0.8b", "qwen-2b-q8", "gemma-4-e2b-q4km"};
    return ModelPolicy{presets_by_ids({visible.front()}).front(), presets_by_ids(visible), model_presets()};
  }
  std::string_view id = "lfm-350m";
  // Both limits are strict: exactly 8 GiB (1 << 33) falls through to lfm-vl-1.6b, and exactly 4
  // GiB (1 << 32) stays with lfm-350m, as does an unknown size.
  if (total_memory_bytes && *total_memory_bytes > (std::uint64_t{1} << 33)) {
    id = "gemma-4-e2b-q4km";
  } else if (total_memory_bytes && *total_memory_bytes > (std::uint64_t{1} << 32)) {
    id = "lfm-vl-1.6b";
  }
  auto chosen = presets_by_ids({id});
  return ModelPolicy{chosen.front(), chosen, chosen};
}

}  // namespace avno::config
