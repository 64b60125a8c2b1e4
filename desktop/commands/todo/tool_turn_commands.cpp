/*
 * Passes the tool turn commands on to the store. Each one parses its identifier, returns early if
 * that fails, and otherwise runs a single store call inside `with_open_db`. The store already
 * answers with views, so `unchanged` hands them on without conversion.
 */
#include "desktop/commands/todo/tool_turn_commands.h"

#include "assistant/db/chat/tool_turn_actions.h"
#include "assistant/db/chat/tool_turn_store.h"
#include "desktop/commands/chat_db/chat_db_task.h"

namespace avno::desktop::todo {

using chat_db::parse_id;
using chat_db::unchanged;
using chat_db::with_open_db;

ChatDbResult<std::map<std::string, records::ToolTurnView>> tool_turn_statuses(std::shared_ptr<ChatDbState> state,
                                                                              std::string session_id) {
  // Parsing comes before `state` is moved away, so a bad identifier ends the command without
  // opening the database.
  auto uuid = parse_id(session_id);
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  return with_open_db(std::move(state), [uuid = *uuid](db::ChatDb& db) { return db::session_tool_turn_views(db, uuid); },
                      unchanged<std::map<std::string, records::ToolTurnView>>());
}

// The turn is addressed by the id of its reply, not by an id of its own; undo works the same way.
ChatDbResult<records::ToolTurnView> tool_turn_confirm(std::shared_ptr<ChatDbState> state, std::string reply_id) {
  auto uuid = parse_id(reply_id);
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  return with_open_db(std::move(state), [uuid = *uuid](db::ChatDb& db) { return db::confirm_tool_turn(db, uuid); },
                      unchanged<records::ToolTurnView>());
}

ChatDbResult<records::ToolTurnView> tool_turn_undo(std::shared_ptr<ChatDbState> state, std::string reply_id) {
  auto uuid = parse_id(reply_id);
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  return with_open_db(std::move(state), [uuid = *uuid](db::ChatDb& db) { return db::undo_tool_turn(db, uuid); },
                      unchanged<records::ToolTurnView>());
}

}  // namespace avno::desktop::todo
