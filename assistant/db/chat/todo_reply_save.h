// Saving a reply that needs a tool turn (it made tool calls, or it repeats a request whose
// action already succeeded): in one immediate transaction the capture is checked, earlier
// replies to the same message are weighed, their offers withdrawn, the to-do calls applied or
// offered, and the reply and its turn stored. The change listener is called after the commit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <date/tz.h>

#include "assistant/db/chat/chat_messages.h"
#include "assistant/db/chat/conversation_state.h"
#include "assistant/records/todo_records.h"
#include "assistant/records/tool_records.h"

namespace avno::db {

// Whether the reply's listings still come out as they did when it was generated.
using TodoListingCheck = std::function<bool(std::span<const records::ToolCall>, std::int64_t now_ms)>;

struct TodoReplyInput {
  std::string text;  // the text to store; empty when a call changes to-dos
  std::optional<std::vector<records::ToolCall>> calls;
  std::optional<float> call_probability;
  TodoListingCheck listing_agrees;  // none: always agrees
  const date::time_zone* zone = nullptr;
};

struct TodoReplySaved {
  StoredMessage message;
  records::ToolTurnView view;
};

// Errors: unsupported "Tool calls need a user message", ConversationChanged, refused
// EarlierReplyStands, the apply step's and the store's errors.
DbResult<TodoReplySaved> save_todo_reply(ChatDb& db, const CapturedHistory& history, const TodoReplyInput& input);

}  // namespace avno::db
