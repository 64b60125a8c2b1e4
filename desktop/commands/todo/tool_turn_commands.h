// The commands on the tool turns of assistant replies: the statuses of a session's turns,
// confirming a reply's offered to-do changes and undoing its applied ones. Identifiers are
// parsed before any work; the database work runs as one closure on the blocking pool.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "assistant/records/todo_records.h"
#include "desktop/commands/chat_db/chat_store_commands.h"

namespace avno::desktop::todo {

using chat_db::ChatDbResult;
using chat_db::ChatDbState;

// Reply id to status for every turn of the session ({} for none or an unknown session).
ChatDbResult<std::map<std::string, records::ToolTurnView>> tool_turn_statuses(std::shared_ptr<ChatDbState> state,
                                                                              std::string session_id);
ChatDbResult<records::ToolTurnView> tool_turn_confirm(std::shared_ptr<ChatDbState> state, std::string reply_id);
ChatDbResult<records::ToolTurnView> tool_turn_undo(std::shared_ptr<ChatDbState> state, std::string reply_id);

}  // namespace avno::desktop::todo
