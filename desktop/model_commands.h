#pragma once
// The bodies of `desktop_model_policy` and `llm_model_status`. Both are synchronous and safe
// to call from any thread (they read the catalogue and look at the asset store's files).

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "libs/assets/asset_store.h"
#include "desktop/records/command_error.h"
#include "desktop/records/model_records.h"

namespace avno::desktop {

// The desktop policy for the given total memory, every preset as its view.
ModelPolicyView desktop_model_policy(std::optional<std::uint64_t> total_memory_bytes);

// The asset-store paths of the preset's files and whether the preset's and the embedding
// model's files are all installed. An unknown id answers for the default configuration's
// model; a preset that cannot become an asset fails with "invalid_target".
std::expected<ModelStatus, CommandError> llm_model_status(const model::State& state, std::string_view model_id);

}  // namespace avno::desktop
