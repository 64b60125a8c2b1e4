// The command that saves a prepared reply: the calling window's prepared conversation is taken
// out of the conversation state (by the function the conversation commands supply), then the
// reply is saved against its captured conversation in one closure on the blocking pool. Warnings
// of the save go to the backend log under "ChatDb".
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "assistant/records/chat_records.h"
#include "desktop/commands/chat_db/chat_db_state.h"
#include "desktop/commands/conversation/prepared_turn.h"
#include "desktop/records/command_error.h"
#include "desktop/records/followup_records.h"

namespace avno::desktop::chat_db {

// Takes the window's prepared conversation for a token (its errors are the command's).
using TakePrepared = std::function<std::expected<std::shared_ptr<avno::conversation::PreparedConversation>, CommandError>(
    const std::string& token)>;

// Errors: the take's, "db_thread" "Chat DB task failed", the open database's and the store's
// (ConversationChanged as "conversation_changed"; "unsupported operation: Answer already saved").
std::expected<records::FinishReplyDto, CommandError> chat_db_finish_reply(std::shared_ptr<ChatDbState> state,
                                                                        const TakePrepared& take,
                                                                        FinishReplyInput input);

}  // namespace avno::desktop::chat_db
