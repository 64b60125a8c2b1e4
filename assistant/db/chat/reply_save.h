// Saving a generated reply after a prepared turn: the text to store (the sources block
// appended, or the text alone when the block cannot be written), the check that the captured
// conversation did not change, and the insert, all in one transaction. A reply is saved at most
// once per reply record. Runs on the caller's (blocking) thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "assistant/db/chat/conversation_state.h"
#include "assistant/db/chat/todo_reply_save.h"
#include "assistant/records/grounding_records.h"
#include "assistant/records/source_records.h"
#include "assistant/records/tool_records.h"

namespace avno::db {

// The reply as the prepared turn holds it.
struct ReplyContent {
  std::string text;
  std::vector<records::GroundedSource> sources;
  std::optional<std::vector<records::ToolCall>> tool_calls;
  std::vector<records::IncludedPassage> passages;  // what the reply was grounded on; kept as evidence
  // For a reply that needs a tool turn.
  std::optional<float> call_probability;
  TodoListingCheck listing_agrees;
  const date::time_zone* zone = nullptr;
};

// A non-fatal outcome, logged by the command layer.
struct ReplyWarning {
  std::string text;
};

struct FinishedReply {
  StoredMessage message;
  std::vector<ReplyWarning> warnings;
  std::optional<records::ToolTurnView> tool_turn;
};

// A reply with tool calls, or one repeating a request whose action already succeeded, is saved
// with its tool turn (see save_todo_reply).
// Errors: unsupported "Answer already saved" (when `saved` is set; nothing written),
// ConversationChanged, the sources block's second failure, the store's errors. Sets `saved` on
// success. Evidence that cannot be kept leaves the reply saved, with a warning.
DbResult<FinishedReply> finish_assistant_reply(ChatDb& db, const CapturedHistory& history, const ReplyContent& reply,
                                               bool& saved);

}  // namespace avno::db
