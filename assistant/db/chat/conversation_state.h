// The conversation state of a session (its memory summary and answer evidence, stored encrypted
// in sessions.conversation_state) and the captured conversation every later write is checked
// against. A stored state that cannot be read behaves as an absent one; writes go through one
// immediate transaction that first checks the capture still holds.
// Runs on the caller's (blocking) thread; each call takes the connection lock per transaction.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assistant/conversation/history_check.h"
#include "assistant/db/chat/chat_db.h"
#include "assistant/db/chat/chat_messages.h"
#include "assistant/db/chat/message_paths.h"
#include "assistant/todo/todo_followup.h"
#include "assistant/records/conversation_state_records.h"
#include "assistant/records/todo_records.h"

namespace avno::db {

inline constexpr std::size_t kConversationStateMaxBlob = 33792;

// A session's memory as handed to save_conversation_state.
struct MemoryRecord {
  records::Summary summary;
  json::Uuid session_uuid;
};

// One conversation as read at preparation: the snapshot the writes compare, the decoded
// messages, every stored to-do and the decoded state. Owned by one caller at a time.
struct CapturedHistory {
  HistorySnapshot snapshot;
  std::vector<StoredMessage> messages;
  std::vector<records::Todo> todos;
  records::ConversationStateRecord state;
  std::optional<MemoryRecord> memory;
};

// The messages as preparation sees them.
std::vector<conversation::HistoryMessage> history_messages(const std::vector<StoredMessage>& messages);

// Reads the session's state and the listed messages in one transaction. Errors: unsupported
// "Conversation history is too large" (more than 20000 ids or 32 MiB), NotFound of the session
// or a message, "Conversation history omits an existing ancestor", "History belongs to another
// conversation", the history check's text.
DbResult<CapturedHistory> capture_conversation_history(ChatDb& db, const json::Uuid& session,
                                                       const std::vector<json::Uuid>& path);
// Whether the captured messages and tool turns are still stored unchanged (state not compared).
DbResult<bool> verify_conversation_unchanged(ChatDb& db, const CapturedHistory& history);
// Writes the captured state with its summary replaced by `memory` (removed with none). False
// when the conversation changed (nothing written); on true the capture is brought up to date.
// Errors: "Summary does not match the captured history", "Invalid conversation state", the
// encoding's.
DbResult<bool> save_conversation_state(ChatDb& db, CapturedHistory& history, const std::optional<MemoryRecord>& memory);

std::optional<records::ConversationStateRecord> decode_stored_conversation_state(std::span<const std::uint8_t> key,
                                                                                 const SqlValue& raw,
                                                                                 const json::Uuid& session);
// NULL for a state with neither summary nor evidence, else the sealed JSON ("Conversation
// state is too large" over 32768 bytes).
DbResult<SqlValue> encode_conversation_state(std::span<const std::uint8_t> key,
                                             const records::ConversationStateRecord& record);
// Inside the caller's transaction: when the snapshot (with its state) still matches, writes
// `value`; true when exactly one row changed.
DbResult<bool> update_conversation_state_tx(SqliteConnection& connection, const SqlValue& value,
                                            const HistorySnapshot& expected);

// What the next turn may use of the captured replies' tool turns: the to-do tools offered (none
// when the request repeats an action that already succeeded), the to-dos and request they were
// offered for, the turns by reply id, and the request retried when it is not the current text.
struct ReplyToolContext {
  std::optional<records::ToolRequest> tools;
  std::optional<todo::TodoToolContext> todo;
  std::map<json::Uuid, records::StoredTurn> turns;
  std::optional<std::string> request_text;
};
DbResult<ReplyToolContext> load_tool_turns_for_replies(ChatDb& db, const CapturedHistory& history);

}  // namespace avno::db
