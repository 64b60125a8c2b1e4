/*
 * Maps the model policy and model status answers to their JSON keys; the policy holds presets,
 * which have a schema of their own.
 */
#include "desktop/records/model_records.h"

namespace avno::desktop {

using json::field;

// The keys are what the front end sees, so renaming a C++ member leaves the answer unchanged while
// changing a key does not.
const json::RecordSchema& json_schema(json::Tag<ModelPresetView>) {
  using V = ModelPresetView;
  static const json::RecordSchema schema{
      .name = "ModelPresetView",
      .fields = {field<&V::id>("id"), field<&V::title>("title"), field<&V::url>("url"), field<&V::sha256>("sha256"),
                 field<&V::mmproj_url>("mmprojUrl"), field<&V::mmproj_sha256>("mmprojSha256")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ModelPolicyView>) {
  using V = ModelPolicyView;
  // Text that quotes the record name shows "ModelPolicy", not the C++ type name.
  static const json::RecordSchema schema{
      .name = "ModelPolicy",
      .fields = {field<&V::default_model>("defaultModel"), field<&V::visible_models>("visibleModels"),
                 field<&V::allowed_preferred_models>("allowedPreferredModels")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ModelStatus>) {
  static const json::RecordSchema schema{
      .name = "ModelStatus",
      .fields = {field<&ModelStatus::model_path>("modelPath"), field<&ModelStatus::mmproj_path>("mmprojPath"),
                 field<&ModelStatus::downloaded>("downloaded")}};
  return schema;
}

}  // namespace avno::desktop
