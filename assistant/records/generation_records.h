#pragma once
// How one generation job ended: the "summary" of the closing "llm-event" item and the result
// of the chat-generation command. Written compactly, every key always present.

#include <cstdint>
#include <optional>
#include <vector>

#include "assistant/records/tool_records.h"
#include "libs/json/schema.h"

namespace avno::records {

// Why a job stopped; written as its name.
enum class FinishReason : std::uint8_t { eog = 0, stop_sequence = 1, output_limit = 2, context_limit = 3, unknown = 4 };

// The tool-calling result of one job.
struct ToolOutcome {
  std::vector<ToolCall> calls;
  std::optional<float> call_probability;  // null when never measured or not finite
  bool abstained = false;
  std::uint32_t rejected_steps = 0;
};

struct GenerationSummary {
  std::int64_t job_id = 0;
  std::optional<std::int32_t> prompt_tokens;
  std::optional<std::int32_t> generated_tokens;
  std::optional<std::int64_t> total_time_ms;
  FinishReason finish_reason = FinishReason::unknown;
  std::optional<ToolOutcome> tools;  // present exactly when the request offered tools
};

const json::EnumSchema& json_schema(json::Tag<FinishReason>);
const json::RecordSchema& json_schema(json::Tag<ToolOutcome>);
const json::RecordSchema& json_schema(json::Tag<GenerationSummary>);

}  // namespace avno::records
