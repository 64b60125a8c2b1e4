// What a generation job reports through its event callback: text pieces in order, then (from
// the command that ran it) the job's summary. Prompt progress is reported by some jobs and has
// no event of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "assistant/records/generation_records.h"

namespace avno::records {

struct TextPiece {
  std::int64_t job_id = 0;
  std::string text;                    // UTF-8; empty for the piece that opens a job
  std::optional<std::int32_t> token_id;  // absent when the piece has no single token
};

struct PromptProgress {
  std::int64_t job_id = 0;
  std::uint32_t processed = 0;
  std::uint32_t total = 0;
};

using GenerationStreamItem = std::variant<TextPiece, GenerationSummary, PromptProgress>;

}  // namespace avno::records
