// What one prepared chat turn leaves for the two commands after it: the captured conversation
// and the open database it was prepared against, the epochs it was prepared under, and the
// turn itself, to which generation adds the reply that chat_db_finish_reply saves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant/conversation/grounding_anchor.h"
#include "assistant/db/chat/conversation_state.h"
#include "assistant/records/generation_records.h"
#include "assistant/records/grounding_records.h"
#include "assistant/records/llm_records.h"
#include "assistant/records/source_records.h"
#include "assistant/todo/todo_followup.h"
#include "libs/sync/poison_mutex.h"

namespace avno::conversation {

// The anchor of the knowledge block last sent with a saved reply on one inference context; kept
// beside the context and emptied with it.
using GroundingSlot = sync::PoisonMutex<std::optional<GroundingAnchor>>;

// The reply of a prepared turn: filled by generation, read and marked saved by the finish.
struct ReplyRecord {
  bool answer_saved = false;
  std::optional<GroundingAnchor> pending;  // where this turn's block sits; moved to the slot on save
  std::string reply_text;
  std::optional<records::ToolOutcome> reply_tools;
};

// Constant after preparation except `reply` (own lock).
struct PreparedTurn {
  std::vector<records::ChatMessage> messages;
  std::optional<records::ToolRequest> tools;  // the turn's to-do tools
  std::optional<todo::TodoToolContext> todo_context;  // what the to-do tools were offered for
  std::uint64_t context = 0;
  std::uint64_t output = 0;
  std::uint64_t input = 0;
  std::uint64_t evidence_tokens = 0;
  bool source_repacked = false;
  std::vector<records::GroundedSource> sources;  // offered to the model; empty without grounding
  std::vector<records::IncludedPassage> passages;  // what the reply is grounded on; kept as evidence
  std::shared_ptr<GroundingSlot> grounding_slot;    // of the context the turn was prepared on
  sync::PoisonMutex<ReplyRecord> reply;
};

struct PreparedConversation {
  db::CapturedHistory history;
  std::string preparation_token;
  std::shared_ptr<db::ChatDb> chat_db;  // compared by identity
  std::shared_ptr<PreparedTurn> turn;
  std::uint64_t model_state_epoch = 0;
  std::uint64_t cancellation_epoch = 0;
};

}  // namespace avno::conversation
