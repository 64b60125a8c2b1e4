// The built-in catalogue of chat-model presets and the per-device model policy. Start here for
// the configuration module; default_config.h gathers everything into one value.
//
// Every list is built anew on each call (nothing is cached); the caller owns the result. Pure and
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace avno::config {

// One downloadable model: the model file and, for image-capable presets, its projector file.
struct ModelPreset {
  std::string id;
  std::string title;
  std::string url;
  std::string sha256;
  uint64_t size = 0;
  std::optional<std::string> mmproj_url;  // present exactly when the other two are
  std::optional<std::string> mmproj_sha256;
  std::optional<uint64_t> mmproj_size;

  friend bool operator==(const ModelPreset&, const ModelPreset&) = default;
};

// The seven presets in catalogue order.
std::vector<ModelPreset> model_presets();

// Copies of the catalogue's first preset with each id, in the order of the ids (duplicates
// included). The ids come from built-in lists: a missing one is a programming fault (panic
// "preset id is in the catalog").
std::vector<ModelPreset> resolve_preset_ids(std::span<const std::string_view> ids,
                                            std::span<const ModelPreset> catalogue);

// The platform the policy is asked for; any value other than desktop counts as another platform.
enum class PlatformKind : int { desktop = 2 };

struct ModelPolicy {
  ModelPreset default_model;
  std::vector<ModelPreset> visible_models;            // in display order
  std::vector<ModelPreset> allowed_preferred_models;  // the presets the user may prefer
};

// The policy for a device with `total_memory` bytes (absent when unknown). Desktop: at least
// 16 GiB counts as large memory. Other platforms: one preset chosen by memory.
ModelPolicy model_policy(PlatformKind platform, std::optional<uint64_t> total_memory);

}  // namespace avno::config
