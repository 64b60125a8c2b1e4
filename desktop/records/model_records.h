#pragma once
// The answers of `desktop_model_policy` and `llm_model_status`, written compactly.

#include <optional>
#include <string>
#include <vector>

#include "libs/json/schema.h"

namespace avno::desktop {

// One model preset as the front end sees it (no byte sizes); the projector members are null
// for a preset without a projector.
struct ModelPresetView {
  std::string id;
  std::string title;
  std::string url;
  std::string sha256;
  std::optional<std::string> mmproj_url;
  std::optional<std::string> mmproj_sha256;
};

struct ModelPolicyView {
  ModelPresetView default_model;
  std::vector<ModelPresetView> visible_models;
  std::vector<ModelPresetView> allowed_preferred_models;
};

// Where a preset's files are (or will be) in the asset store, and whether all are installed.
struct ModelStatus {
  std::string model_path;                 // "" when the asset lists no "model.gguf"
  std::optional<std::string> mmproj_path;  // absent when the asset has no projector
  bool downloaded = false;
};

const json::RecordSchema& json_schema(json::Tag<ModelPresetView>);
const json::RecordSchema& json_schema(json::Tag<ModelPolicyView>);
const json::RecordSchema& json_schema(json::Tag<ModelStatus>);

}  // namespace avno::desktop
