// The built-in catalogue as installable assets: a chat-model preset with its optional
// projector, the embedding model, the speech-recognition files and the voice-activity model;
// and where their installed files lie. Everything is built anew on each call; pure (nothing on
// disk is touched) and thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/config/model_presets.h"
#include "libs/assets/asset.h"
#include "libs/assets/asset_store.h"

namespace avno::model {

// A preset that cannot become an asset.
struct PresetAssetError {
  std::string id;
  std::string message;
  // "invalid preset <id>: <message>"
  std::string text() const { return "invalid preset " + id + ": " + message; }
};

// ["models", id]; nothing is checked.
assets::AssetKey model_asset_key(std::string_view id);

// "model.gguf" from the preset as stored, plus "mmproj.gguf" (address and digest trimmed) when
// the preset has a projector. Fails when the projector's address, size and digest are not all
// present or all absent ("mmproj URL, size, and checksum must be paired"), or the asset checks
// refuse the key, names or digests (their text).
std::expected<assets::Asset, PresetAssetError> model_asset_from_preset(const config::ModelPreset& preset);

// The asset of the catalogue preset with this id; an unknown id means the default
// configuration's large-memory default ("gemma-4-e4b-q4km"), not an error.
std::expected<assets::Asset, PresetAssetError> llm_model_asset(std::string_view id);

// The built-in assets; a built-in entry that fails the checks is a programming fault (panic).
assets::Asset knowledge_embedding_asset();
assets::Asset transcription_asset();    // the recogniser's four files
assets::Asset voice_activity_asset();   // "model.onnx"

// The voice-activity model's file in the store (existence not tested).
std::filesystem::path voice_activity_model_path(const assets::AssetStore& store);

// The asset's "model.gguf" / "mmproj.gguf" in the store; nothing when the asset has no such file.
std::optional<std::filesystem::path> model_file_path(const assets::AssetStore& store, const assets::Asset& asset);
std::optional<std::filesystem::path> mmproj_file_path(const assets::AssetStore& store, const assets::Asset& asset);

// Leading and trailing white space (ASCII and the other Unicode White_Space characters) removed.
std::string_view trim_white_space(std::string_view text);

}  // namespace avno::model
