// The request a chain of bare retries ("again", "please retry") repeats: walking back over
// user message, reply, user message, as long as the latest text only asks to try again and the
// reply between them left a tool turn.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "assistant/db/chat/chat_db.h"
#include "assistant/db/chat/chat_messages.h"

namespace avno::db {

struct RetryRequest {
  std::string text;              // the first user message of the chain (the current text without one)
  bool already_succeeded = false; // a reply of the chain still has its to-do changes standing
};

// `messages` oldest first, the current user message last, `text` its text.
DbResult<RetryRequest> resolve_retry_request(ChatDb& db, std::span<const StoredMessage> messages, std::string_view text);
DbResult<RetryRequest> resolve_retry_request_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                                std::span<const StoredMessage> messages, std::string_view text);

}  // namespace avno::db
