/*
 * Holds the key tables that turn command arguments into load, context and chat records. Object
 * members are matched by key, array elements by position, so the order of each table matters for
 * the array form. `ChatRequest` nests `ChatMessage`, which is read through its own table.
 */
#include "assistant/records/llm_records.h"

namespace avno::records {

using json::field;

// An optional member may be left out of an object, but without `defaulted` it still needs its
// place in an array, if only as null.
const json::RecordSchema& json_schema(json::Tag<ModelLoadParams>) {
  static const json::RecordSchema schema{
      .name = "ModelLoadParams",
      .fields = {field<&ModelLoadParams::model_path>("model_path"),
                 field<&ModelLoadParams::n_gpu_layers>("n_gpu_layers"),
                 field<&ModelLoadParams::use_mmap>("use_mmap"), field<&ModelLoadParams::use_mlock>("use_mlock")}};
  return schema;
}

// `defaulted` sits on the third member while the fourth lacks it, so `[1,2,3]` is still refused:
// `n_batch` has no element.
const json::RecordSchema& json_schema(json::Tag<ContextParams>) {
  static const json::RecordSchema schema{
      .name = "ContextParams",
      .fields = {field<&ContextParams::context_size>("context_size"),
                 field<&ContextParams::n_threads>("n_threads"),
                 field<&ContextParams::n_threads_generation>("n_threads_generation", json::defaulted),
                 field<&ContextParams::n_batch>("n_batch")}};
  return schema;
}

// The two flags belong together: `omit_empty` drops an empty list on writing, and `defaulted` lets
// the text without that key be read again.
const json::RecordSchema& json_schema(json::Tag<ChatMessage>) {
  static const json::RecordSchema schema{
      .name = "ChatMessage",
      .fields = {field<&ChatMessage::role>("role"), field<&ChatMessage::content>("content"),
                 field<&ChatMessage::tool_calls>("tool_calls", json::defaulted | json::omit_empty)}};
  return schema;
}

// `tools` has to stay last for a 16-element array to be read. A member added after it without
// `defaulted` would make those arrays fail.
const json::RecordSchema& json_schema(json::Tag<ChatRequest>) {
  using R = ChatRequest;
  static const json::RecordSchema schema{
      .name = "ChatRequest",
      .fields = {field<&R::messages>("messages"), field<&R::template_override>("template_override"),
                 field<&R::add_assistant>("add_assistant"), field<&R::image_paths>("image_paths"),
                 field<&R::mmproj_path>("mmproj_path"), field<&R::media_marker>("media_marker"),
                 field<&R::max_tokens>("max_tokens"), field<&R::temperature>("temperature"),
                 field<&R::top_p>("top_p"), field<&R::top_k>("top_k"),
                 field<&R::repeat_penalty>("repeat_penalty"), field<&R::frequency_penalty>("frequency_penalty"),
                 field<&R::presence_penalty>("presence_penalty"), field<&R::seed>("seed"),
                 field<&R::stop_sequences>("stop_sequences"), field<&R::grammar>("grammar"),
                 field<&R::tools>("tools", json::defaulted)}};
  return schema;
}

}  // namespace avno::records
