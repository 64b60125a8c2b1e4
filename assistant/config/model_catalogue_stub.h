#pragma once
// STAND-IN for the engine's model catalogue and device model policy, to be replaced by them
// when the engine lands: the lead swaps this file pair for the engine's catalogue and points
// the callers (desktop/model_commands.cpp) at it. Ids, titles, projector presence and the
// desktop policy are the real ones; download addresses and digests are settings of the
// engine and are left empty here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avno::config {

struct ModelPreset {
  std::string id;
  std::string title;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::optional<std::string> mmproj_url;
  std::optional<std::string> mmproj_sha256;
  std::optional<std::uint64_t> mmproj_size;
};

struct ModelPolicy {
  ModelPreset default_model;
  std::vector<ModelPreset> visible_models;
  std::vector<ModelPreset> allowed_preferred_models;
};

enum class PlatformKind : std::uint8_t { desktop = 2, other = 0 };

// The built-in embedding model's id (its asset lives under "models"/<id>).
inline constexpr std::string_view kEmbeddingModelId = "embeddinggemma-300m-q8-0";

// The seven presets, newly built, in catalogue order.
std::vector<ModelPreset> model_presets();
// The preset with `id`, or nothing.
std::optional<ModelPreset> find_preset(std::string_view id);
// The policy for a platform and an optional total memory in bytes.
ModelPolicy model_policy(PlatformKind platform, std::optional<std::uint64_t> total_memory_bytes);

}  // namespace avno::config
