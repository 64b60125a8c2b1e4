// The tool turns of assistant replies in the chat database: the statements on `tool_turns`,
// the status view of a turn, and the withdrawal of older offers to the same request. Records
// are the turn's compact JSON sealed with the database key.
//
// Every operation runs on the caller's thread and returns the store's error unchanged; none
// logs. The "_tx" forms run inside the caller's immediate transaction; the others take the
// connection lock per statement, so a view read outside a transaction is not one snapshot.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assistant/db/chat/chat_db.h"
#include "assistant/records/todo_records.h"

namespace avno::db {

// The turn's JSON sealed as one blob, and the reverse (`SerdeJson` for anything but one turn).
DbResult<std::vector<std::uint8_t>> seal_tool_turn_record(const records::StoredTurn& turn,
                                                          std::span<const std::uint8_t> key);
DbResult<records::StoredTurn> open_tool_turn_record(std::span<const std::uint8_t> blob,
                                                    std::span<const std::uint8_t> key);

// The reply's turn, or none when it has no row.
DbResult<std::optional<records::StoredTurn>> get_tool_turn(ChatDb& db, const json::Uuid& reply_id);
DbResult<std::optional<records::StoredTurn>> get_tool_turn_tx(SqliteConnection& connection,
                                                              std::span<const std::uint8_t> key,
                                                              const json::Uuid& reply_id);
// Inserts the row, or replaces only the record of an existing one (its source id stays).
DbResult<void> upsert_tool_turn_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                   const json::Uuid& reply_id, const json::Uuid& source_id,
                                   const records::StoredTurn& turn);

using ReplyTurn = std::pair<json::Uuid, records::StoredTurn>;
// The turns of the replies to one user message, in row order.
DbResult<std::vector<ReplyTurn>> list_tool_turns_by_source_tx(SqliteConnection& connection,
                                                              std::span<const std::uint8_t> key,
                                                              const json::Uuid& source_id);
// The turns of one session's replies, in row order.
DbResult<std::vector<ReplyTurn>> list_session_tool_turns(ChatDb& db, const json::Uuid& session_id);
// The turns of the given replies, read 100 ids per statement; ids without a turn are absent.
DbResult<std::map<json::Uuid, records::StoredTurn>> load_tool_turns_by_reply_ids(ChatDb& db,
                                                                                 const std::vector<json::Uuid>& ids);

// Marks every offer still waiting among the turns of `source_id` withdrawn; true when one was.
DbResult<bool> withdraw_source_offers_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                         const json::Uuid& source_id);

// What the user can still do with a turn, checked against the stored to-dos.
DbResult<records::ToolTurnView> tool_turn_view_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                                  const records::StoredTurn& turn);
DbResult<records::ToolTurnView> tool_turn_view(ChatDb& db, const records::StoredTurn& turn);
// Reply id (lower-case hyphenated) to view for every turn of the session; empty for none.
DbResult<std::map<std::string, records::ToolTurnView>> session_tool_turn_views(ChatDb& db,
                                                                               const json::Uuid& session_id);

}  // namespace avno::db
