// Confirming the to-do changes a reply only offered, and undoing the ones it applied. Each runs
// as one immediate transaction on the caller's thread; the change listener is called after the
// commit whenever to-dos or the turn were written (a stale confirmation included).
#pragma once

#include <cstdint>

#include "assistant/db/chat/chat_db.h"
#include "assistant/records/todo_records.h"

namespace avno::db {

// The updated view. `NotFound` (a message) when the reply has no turn; refusals
// `NothingOffered`, and `OfferStale` for an offer withdrawn before or found no longer fitting
// now (the latter withdrawal is committed). An already confirmed turn answers its view unchanged.
DbResult<records::ToolTurnView> confirm_tool_turn(ChatDb& db, const json::Uuid& reply_id);
// The updated view. `NotFound` (a message) when the reply has no turn; refusals
// `NothingChanged` and `UndoStale` (nothing written). An already undone turn answers its view.
DbResult<records::ToolTurnView> undo_tool_turn(ChatDb& db, const json::Uuid& reply_id);

// Inside the caller's transaction: reverts, newest first, every applied change whose to-do is
// still as the change left it, stamping `now_ms`; answers how many were reverted.
DbResult<std::size_t> undo_todo_changes_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                           const std::vector<records::TodoChange>& changes, std::int64_t now_ms);
// Inside the caller's transaction: when every offered change still fits, writes them stamped
// with `now_ms`, appends what was written to the applied changes and answers true; else false
// with nothing written.
DbResult<bool> confirm_todo_changes_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                       records::TodoTurnData& data, std::int64_t now_ms);

// After a turn's to-dos changed, the parts of the session's remembered conversation state that
// rest on the reply are dropped: a memory whose covered branch holds the reply, and the evidence
// of answers on a branch through it. A state that no longer opens is cleared. Nothing happens
// when the reply or the session has no row, or nothing rests on the reply.
DbResult<void> forget_conversation_state_for_reply_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                                      const json::Uuid& reply_id);

}  // namespace avno::db
