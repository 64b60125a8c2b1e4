// Applying a reply's to-do calls inside the chat store's finish-reply transaction: plan them,
// make sure the plan still holds against the stored to-dos, write the changes or keep them as an
// offer, and give the reply text and the to-do part of the reply's tool turn.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "assistant/db/chat/chat_db.h"
#include "assistant/records/todo_records.h"
#include "assistant/records/tool_records.h"

namespace avno::db {

struct TodoApplyInput {
  std::span<const records::ToolCall> calls;
  std::span<const records::Todo> snapshot;  // the to-dos as the reply saw them
  std::string_view user_text;
  std::vector<json::Uuid> previous_shown;
  std::int64_t now_ms = 0;
  const date::time_zone* zone = nullptr;
  std::optional<float> call_probability;
};

struct ReplyTodoOutcome {
  std::vector<records::ToolCall> calls;  // the refined calls
  std::string text;
  records::TodoTurnData todo;
};

// Errors: unsupported "Unknown To Do call <name>", ConversationChanged when the stored to-dos no
// longer support the plan, the store's errors.
DbResult<ReplyTodoOutcome> apply_todo_tool_calls(ChatDb& db, SqliteConnection& connection, const TodoApplyInput& input);

}  // namespace avno::db
