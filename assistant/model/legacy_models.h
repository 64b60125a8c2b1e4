// Adoption of model files left by earlier versions in the legacy "models" folder: each file is
// named after the last segment of its download address, optionally with a "<file>.metadata.json"
// sidecar holding {"url": ...}. Files that provably belong to a catalogue preset move into that
// preset's asset folder; the legacy folder is then removed. Also maps an old model choice (model
// and projector address) to a preset id. Never fails, logs nothing; blocking (file moves and
// digests), run on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assistant/config/model_presets.h"
#include "assistant/model/model_assets.h"
#include "libs/assets/asset_store.h"

namespace avno::model {

struct MigrationRequest {
  std::filesystem::path legacy_models_dir;
  std::optional<std::string> legacy_model_url;
  std::optional<std::string> legacy_mmproj_url;
};

struct LegacyFileExpectation {
  std::string url;
  std::string sha256;
  std::string file_name;  // "model.gguf" or "mmproj.gguf"
  std::uint64_t size = 0;  // the catalogue's size: a legacy file of another length is not adopted
};

struct MigrationEntry {
  assets::Asset asset;
  std::vector<LegacyFileExpectation> expected_files;  // "model.gguf" first
};

// Legacy file name -> the distinct addresses that give that name.
using LegacyNameMap = std::map<std::string, std::set<std::string>>;

struct AlreadyInstalled {};
struct Adopt {
  std::filesystem::path source;
};
struct StopPreset {};
using LegacyFileDecision = std::variant<AlreadyInstalled, Adopt, StopPreset>;

// Adopts what it can, then answers the preset id that the request's addresses name, or nothing.
std::optional<std::string> migrate_models(const std::filesystem::path& asset_root, const MigrationRequest& request);

std::expected<MigrationEntry, PresetAssetError> preset_migration_entry(const config::ModelPreset& preset);

// Moves the files of each entry found in `legacy` into its asset folder; removes `remove` when
// every move succeeded. Nothing happens when `legacy` cannot be read. A preset whose asset is
// being installed right now (its key lock is taken) is left for a later pass, and the legacy
// folder then stays.
void adopt_legacy_folder(const assets::AssetStore& store, std::span<const MigrationEntry> entries,
                         const std::filesystem::path& legacy, const std::filesystem::path& remove);

// Accepts a legacy GGUF file of the catalogue's length on its sidecar address, on a name only
// one address gives, or on its digest.
LegacyFileDecision adoptable_legacy_file(const LegacyFileExpectation& expected, const std::filesystem::path& asset_folder,
                                         const std::filesystem::path& legacy, const LegacyNameMap& names);

// The address's last path segment (query and fragment cut), or `fallback` when that is blank.
std::string legacy_file_name(std::string_view url, std::string_view fallback);

// The "url" string of the file's ".metadata.json" sidecar, when it holds one.
std::optional<std::string> read_legacy_metadata_url(const std::filesystem::path& legacy_file);

// The file starts with the 4 bytes "GGUF".
bool has_gguf_magic(const std::filesystem::path& path);

// Renames, or copies through "<destination>.migrating" when renaming is refused; the source stays.
bool move_file_with_fallback(const std::filesystem::path& source, const std::filesystem::path& destination);

// The first preset with this model address whose projector address (trimmed, blank = none)
// matches `mmproj_url`.
std::optional<config::ModelPreset> find_legacy_preset(std::span<const config::ModelPreset> catalogue,
                                                      std::string_view model_url,
                                                      const std::optional<std::string>& mmproj_url);

// The fixed table of addresses older versions stored, for choices no current preset matches.
std::optional<std::string> legacy_address_preset(std::string_view model_url, const std::optional<std::string>& mmproj_url);

}  // namespace avno::model
