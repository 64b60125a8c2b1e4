/*
 * Turns configuration entries into checked assets keyed {"models", id} and finds their files in an
 * asset store. Each asset passes through assets::validate_asset, and the paths differ in how they
 * fail: the preset functions return a PresetAssetError, while the built-in ones go through
 * built_in and panic. The file names given when an asset is built are the ones the path functions
 * look up later, so both sides must change together.
 */
#include "assistant/model/model_assets.h"

#include <algorithm>

#include "assistant/config/default_config.h"
#include "assistant/config/embedding_model.h"
#include "libs/log/panic.h"

namespace avno::model {

namespace {

// The UTF-8 forms of the characters with the Unicode White_Space property.
constexpr std::string_view kWhiteSpace[] = {
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
    "\xE2\x81\x9F", "\xE3\x80\x80"};

// Gives a byte length, not a flag, so that the caller removes a multi-byte character whole; 0 ends
// the caller's loop.
std::size_t leading_space(std::string_view text) {
  for (const auto ws : kWhiteSpace) {
    if (text.starts_with(ws)) return ws.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (const auto ws : kWhiteSpace) {
    if (text.ends_with(ws)) return ws.size();
  }
  return 0;
}

// `what` opens the panic message. The dereference after the check relies on panic not returning.
assets::Asset built_in(std::expected<assets::Asset, assets::DownloadError> asset, const char* what) {
  if (!asset) avno::panic(std::string(what) + ": " + asset.error().text());
  return std::move(*asset);
}

assets::Asset single_file_asset(const config::ModelPreset& entry, const char* file, const char* what) {
  return built_in(assets::validate_asset(model_asset_key(entry.id), {{file, entry.url, entry.sha256, entry.size}}),
                  what);
}

}  // namespace

// Each pass drops one character, so mixed runs such as a no-break space followed by a tab go too.
// The result points into the caller's text, which must outlive it; text of white space alone gives
// an empty view.
std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

assets::AssetKey model_asset_key(std::string_view id) { return {"models", std::string(id)}; }

std::expected<assets::Asset, PresetAssetError> model_asset_from_preset(const config::ModelPreset& preset) {
  // An absent field and one holding only white space both become an empty view, so the pairing
  // test below treats them alike.
  const std::string_view url = preset.mmproj_url ? trim_white_space(*preset.mmproj_url) : std::string_view();
  const std::string_view sha = preset.mmproj_sha256 ? trim_white_space(*preset.mmproj_sha256) : std::string_view();
  // The address decides which rule applies. The size is tested for presence, not value: a size of
  // 0 without an address is refused.
  const bool paired = url.empty() ? sha.empty() && !preset.mmproj_size : !sha.empty() && preset.mmproj_size.has_value();
  if (!paired) return std::unexpected(PresetAssetError{preset.id, "mmproj URL, size, and checksum must be paired"});
  assets::AssetFiles files = {{"model.gguf", preset.url, preset.sha256, preset.size}};
  // The pairing test has already ensured that the size holds a value here.
  if (!url.empty()) files.push_back({"mmproj.gguf", std::string(url), std::string(sha), *preset.mmproj_size});
  auto asset = assets::validate_asset(model_asset_key(preset.id), std::move(files));
  if (!asset) return std::unexpected(PresetAssetError{preset.id, asset.error().text()});
  return std::move(*asset);
}

std::expected<assets::Asset, PresetAssetError> llm_model_asset(std::string_view id) {
  const auto presets = config::model_presets();
  // For an unknown id the returned key carries the default model's id, not the requested one.
  const auto it = std::ranges::find(presets, id, &config::ModelPreset::id);
  if (it != presets.end()) return model_asset_from_preset(*it);
  return model_asset_from_preset(config::default_config().large_memory_default_model);
}

assets::Asset knowledge_embedding_asset() {
  const config::EmbeddingModelEntry e = config::embedding_model_entry();
  // The name "model.gguf" lets model_file_path find this model as it does a chat model.
  return built_in(assets::validate_asset(model_asset_key(e.id), {{"model.gguf", e.url, e.sha256, e.size}}),
                  "knowledge embedding asset config");
}

assets::Asset transcription_asset() {
  assets::AssetFiles files;
  for (auto& f : config::transcription_model_files()) files.push_back({std::move(f.name), std::move(f.url), std::move(f.sha256), f.size});
  return built_in(assets::validate_asset(model_asset_key(config::default_config().transcription_model.id), std::move(files)),
                  "transcription asset config");
}

assets::Asset voice_activity_asset() {
  return single_file_asset(config::default_config().voice_activity_model, "model.onnx", "voice activity asset config");
}

std::filesystem::path voice_activity_model_path(const assets::AssetStore& store) {
  // Builds and checks the whole asset just to get its key; the name must match the one in
  // voice_activity_asset.
  return assets::asset_dir(store, voice_activity_asset().key) / "model.onnx";
}

std::optional<std::filesystem::path> model_file_path(const assets::AssetStore& store, const assets::Asset& asset) {
  return assets::asset_file_path(store, asset, "model.gguf");
}

std::optional<std::filesystem::path> mmproj_file_path(const assets::AssetStore& store, const assets::Asset& asset) {
  return assets::asset_file_path(store, asset, "mmproj.gguf");
}

}  // namespace avno::model
