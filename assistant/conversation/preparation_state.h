// What one preparation works on, and the services it calls back into (counting, memory
// generation, storing, still-current checks), which the conversation command provides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assistant/conversation/grounding_anchor.h"
#include "assistant/conversation/history.h"
#include "assistant/conversation/preparation_error.h"
#include "assistant/records/generation_records.h"
#include "assistant/records/llm_records.h"
#include "assistant/records/tool_records.h"
#include "libs/json/value.h"

namespace avno::conversation {

// The trusted memory of a session while it is prepared.
struct StoredMemory {
  std::string fingerprint;  // history_fingerprint of the covered prefix
  std::string text;
  json::Uuid boundary_id;   // the last covered message
  json::Uuid session_id;
};

// The knowledge context of the turn with the anchors of its current and earlier question.
struct GroundedContext {
  GroundedContextText text;
  std::optional<GroundingAnchor> current_evidence;
  std::optional<GroundingAnchor> earlier_evidence;  // belongs to text.earlier_question
};

struct PreparationState {
  std::vector<HistoryMessage> messages;
  std::string system_text;
  std::string current_text;
  std::optional<std::string> lookup_question;
  std::optional<StoredMemory> memory;
  std::optional<GroundedContext> grounded_context;
  std::optional<records::ToolRequest> tools;
  ToolTurns tool_turns;
  json::Uuid session_id;
  std::uint64_t prompt_budget = 0;
  std::uint64_t memory_prompt_budget = 0;
  std::uint64_t memory_allowance = 0;
  std::uint64_t covered = 0;  // 0 exactly when memory is absent
};

struct PreparationResult {
  std::vector<records::ChatMessage> messages;
  std::optional<GroundingAnchor> evidence;  // where the turn's block sits
  std::uint64_t prompt_tokens = 0;
  bool source_repacked = false;
};

struct MemoryGeneration {
  std::string text;
  records::FinishReason finish_reason = records::FinishReason::unknown;
};

// Implemented by the conversation command over the inference worker and the chat store. Every
// call blocks the preparation's thread.
class PreparationServices {
 public:
  virtual ~PreparationServices() = default;
  // Cancelled, Changed, or Failed("History validation failed").
  virtual Prepared<void> check_current() = 0;
  // The light check between lookup steps: Cancelled only.
  virtual Prepared<void> still_current() = 0;
  // The token count of the messages rendered with the tools; Failed(engine text).
  virtual Prepared<std::uint64_t> measure(const std::vector<records::ChatMessage>& messages,
                                          const std::optional<records::ToolRequest>& tools) = 0;
  // One memory generation with `max_tokens` as its output limit (announced to the window).
  virtual Prepared<MemoryGeneration> summarize(const std::vector<records::ChatMessage>& messages,
                                               std::uint64_t max_tokens) = 0;
  // Saves the memory as the session's (Changed when the conversation moved on).
  virtual Prepared<void> store_memory(const StoredMemory& memory) = 0;
};

}  // namespace avno::conversation
