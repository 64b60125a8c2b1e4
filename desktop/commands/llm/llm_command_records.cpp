/*
 * Pairs each JSON key of the model-load and context parameters with the struct member it fills, so
 * a renamed member leaves the wire format alone as long as its key string stays.
 */
#include "desktop/commands/llm/llm_command_records.h"

namespace avno::llm {

const json::RecordSchema& json_schema(json::Tag<ModelLoadParams>) {
  // Built on the first call, thread-safely, and kept until exit, so the returned reference stays
  // valid.
  static const json::RecordSchema schema{
      .name = "ModelLoadParams",
      .fields = {json::field<&ModelLoadParams::model_path>("model_path"),
                 json::field<&ModelLoadParams::n_gpu_layers>("n_gpu_layers"),
                 json::field<&ModelLoadParams::use_mmap>("use_mmap"),
                 json::field<&ModelLoadParams::use_mlock>("use_mlock")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ContextParams>) {
  static const json::RecordSchema schema{
      .name = "ContextParams",
      .fields = {json::field<&ContextParams::context_size>("context_size"),
                 json::field<&ContextParams::n_threads>("n_threads"),
                 json::field<&ContextParams::n_threads_generation>("n_threads_generation"),
                 json::field<&ContextParams::n_batch>("n_batch")}};
  return schema;
}

}  // namespace avno::llm
