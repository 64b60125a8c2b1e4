/*
 * Supplies the JSON names and key order for a job's finish reason, tool result and summary, which
 * nest in that direction: the summary's schema reaches the other two through its fields.
 */
#include "assistant/records/generation_records.h"

namespace avno::records {

using json::field;

const json::EnumSchema& json_schema(json::Tag<FinishReason>) {
  // Only position ties a name to its enumerator, so this list must follow the numeric values:
  // `output_limit` is 2 and takes the third name. A new enumerator needs its name at the matching
  // place.
  static const json::EnumSchema schema = json::enumeration(
      "FinishReason", {"eog", "stop_sequence", "output_limit", "context_limit", "unknown"});
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ToolOutcome>) {
  static const json::RecordSchema schema{
      .name = "ToolOutcome",
      .fields = {field<&ToolOutcome::calls>("calls"),
                 field<&ToolOutcome::call_probability>("call_probability"),
                 field<&ToolOutcome::abstained>("abstained"),
                 field<&ToolOutcome::rejected_steps>("rejected_steps")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<GenerationSummary>) {
  static const json::RecordSchema schema{
      .name = "GenerationSummary",
      .fields = {field<&GenerationSummary::job_id>("job_id"),
                 field<&GenerationSummary::prompt_tokens>("prompt_tokens"),
                 field<&GenerationSummary::generated_tokens>("generated_tokens"),
                 field<&GenerationSummary::total_time_ms>("total_time_ms"),
                 field<&GenerationSummary::finish_reason>("finish_reason"),
                 field<&GenerationSummary::tools>("tools")}};
  return schema;
}

}  // namespace avno::records
