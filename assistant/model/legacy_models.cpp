#include "assistant/model/legacy_models.h"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "assistant/config/download_settings.h"
#include "libs/assets/file_digest.h"
#include "libs/json/reader.h"

namespace avno::model {

namespace fs = std::filesystem;

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::string legacy_file_name(std::string_view url, std::string_view fallback) {
  url = url.substr(0, url.find_first_of("?#"));
  const auto slash = url.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  if (trim_white_space(last).empty()) return std::string(fallback);
  return std::string(last);
}

std::optional<std::string> read_legacy_metadata_url(const fs::path& legacy_file) {
  std::ifstream in(legacy_file.string() + ".metadata.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto value = json::parse(text.str());
  if (!value || value->kind() != json::Value::Kind::object) return std::nullopt;
  const json::Value* url = value->find("url");
  if (!url || url->kind() != json::Value::Kind::string) return std::nullopt;
  return std::string(url->as_string());
}

bool has_gguf_magic(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::string_view(magic, 4) == "GGUF";
}

bool move_file_with_fallback(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
  fs::rename(source, destination, ec);
  if (!ec) return true;
  const fs::path temp = destination.string() + ".migrating";
  fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temp, destination, ec);
  if (!ec) return true;
  fs::remove(temp, ec);
  return false;
}

LegacyFileDecision adoptable_legacy_file(const LegacyFileExpectation& e, const fs::path& asset_folder,
                                         const fs::path& legacy, const LegacyNameMap& names) {
  std::error_code ec;
  if (fs::exists(asset_folder / e.file_name, ec)) return AlreadyInstalled{};
  const std::string name = legacy_file_name(e.url, e.file_name);
  const fs::path source = legacy / name;
  if (!has_gguf_magic(source)) return StopPreset{};
  // The installed test looks at presence only, so a cut-off file would count as a finished model.
  if (fs::file_size(source, ec) != e.size || ec) return StopPreset{};
  const auto recorded = read_legacy_metadata_url(source);
  if (recorded && *recorded == e.url) return Adopt{source};
  const auto known = names.find(name);
  if (!recorded && known != names.end() && known->second.size() == 1) return Adopt{source};
  auto digest = assets::hash_file_sha256(source);
  if (digest && equals_ignoring_ascii_case(*digest, e.sha256)) return Adopt{source};
  return StopPreset{};
}

std::expected<MigrationEntry, PresetAssetError> preset_migration_entry(const config::ModelPreset& preset) {
  MigrationEntry entry;
  entry.expected_files.push_back({preset.url, preset.sha256, "model.gguf", preset.size});
  if (auto mmproj = trimmed_or_absent(preset.mmproj_url)) {
    entry.expected_files.push_back({*mmproj, preset.mmproj_sha256.value_or(""), "mmproj.gguf",
                                    preset.mmproj_size.value_or(0)});
  }
  auto asset = model_asset_from_preset(preset);
  if (!asset) return std::unexpected(asset.error());
  entry.asset = std::move(*asset);
  return entry;
}

void adopt_legacy_folder(const assets::AssetStore& store, std::span<const MigrationEntry> entries,
                         const fs::path& legacy, const fs::path& remove) {
  std::error_code ec;
  (void)fs::status(legacy, ec);
  if (ec || !fs::exists(legacy, ec)) return;
  LegacyNameMap names;
  for (const auto& entry : entries) {
    for (const auto& f : entry.expected_files) names[legacy_file_name(f.url, f.file_name)].insert(f.url);
  }
  bool all_moved = true;
  for (const auto& entry : entries) {
    // An install of the same asset would replace its folder under our moves: skip it this time.
    assets::SemaphorePermit busy_guard;
    if (store.shared) {
      auto lock = assets::asset_key_lock(store, entry.asset);
      if (!lock || !(*lock)->try_acquire()) {
        all_moved = false;
        continue;
      }
      busy_guard = assets::SemaphorePermit(*lock);
    }
    const fs::path folder = assets::asset_dir(store, entry.asset.key);
    std::vector<std::pair<fs::path, std::string>> moves;
    bool stop = false;
    for (const auto& f : entry.expected_files) {
      const LegacyFileDecision d = adoptable_legacy_file(f, folder, legacy, names);
      if (std::holds_alternative<StopPreset>(d)) {
        stop = true;
        break;
      }
      if (const auto* adopt = std::get_if<Adopt>(&d)) moves.emplace_back(adopt->source, f.file_name);
    }
    if (stop) continue;
    for (const auto& [source, file_name] : moves) {
      if (!move_file_with_fallback(source, folder / file_name)) all_moved = false;
    }
  }
  if (all_moved) fs::remove_all(remove, ec);
}

std::optional<config::ModelPreset> find_legacy_preset(std::span<const config::ModelPreset> catalogue,
                                                      std::string_view model_url,
                                                      const std::optional<std::string>& mmproj_url) {
  for (const auto& p : catalogue) {
    if (p.url != model_url) continue;
    if (trimmed_or_absent(p.mmproj_url) == mmproj_url) return p;
  }
  return std::nullopt;
}

std::optional<std::string> legacy_address_preset(std::string_view model_url, const std::optional<std::string>& mmproj_url) {
  if (!mmproj_url) return std::nullopt;
  struct Row {
    const char* model;
    const char* mmproj;
    const char* id;
  };
  static constexpr std::array<Row, 4> kRows = {{
      {"/unsloth/Qwen3.5-2B-GGUF/resolve/main/Qwen3.5-2B-Q8_0.gguf?download=true",
       "/unsloth/Qwen3.5-2B-GGUF/resolve/main/mmproj-F16.gguf", "qwen-2b-q8"},
      {"/unsloth/Qwen3.5-4B-GGUF/resolve/main/Qwen3.5-4B-Q4_K_M.gguf?download=true",
       "/unsloth/Qwen3.5-4B-GGUF/resolve/main/mmproj-F16.gguf", "qwen-4b-q4km"},
      {"/unsloth/Qwen3.5-0.8B-GGUF/resolve/main/Qwen3.5-0.8B-Q4_K_M.gguf?download=true",
       "/unsloth/Qwen3.5-0.8B-GGUF/resolve/main/mmproj-F16.gguf", "qwen-0.8b"},
      {"/LiquidAI/LFM2.5-VL-1.6B-GGUF/resolve/main/LFM2.5-VL-1.6B-Q4_0.gguf?download=true",
       "/LiquidAI/LFM2.5-VL-1.6B-GGUF/resolve/main/mmproj-LFM2.5-VL-1.6b-Q8_0.gguf", "lfm-vl-1.6b"},
  }};
  const std::string host(config::settings::model_host_base_url());
  for (const Row& r : kRows) {
    if (model_url == host + r.model && *mmproj_url == host + r.mmproj) return std::string(r.id);
  }
  return std::nullopt;
}

std::optional<std::string> migrate_models(const fs::path& asset_root, const MigrationRequest& request) {
  const assets::AssetStore store = assets::shared_asset_store(asset_root);
  const auto catalogue = config::model_presets();
  std::vector<MigrationEntry> entries;
  for (const auto& preset : catalogue) {
    auto entry = preset_migration_entry(preset);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  adopt_legacy_folder(store, entries, request.legacy_models_dir, request.legacy_models_dir);
  if (!request.legacy_model_url) return std::nullopt;
  const auto mmproj = trimmed_or_absent(request.legacy_mmproj_url);
  if (auto preset = find_legacy_preset(catalogue, *request.legacy_model_url, mmproj)) return preset->id;
  return legacy_address_preset(*request.legacy_model_url, mmproj);
}

}  // namespace avno::model
