// The to-do list in the chat database: the statements on the `todos` table and the operations
// of the to-do commands. Records are stored sealed with the database key; only the id and the
// creation time are in clear.
//
// Every operation runs on the caller's thread. The "_tx" forms run on a connection whose
// immediate transaction the caller holds; the others take the connection lock per statement or
// transaction. The change listener is called only after a commit that changed something.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "assistant/db/chat/chat_db.h"
#include "assistant/records/todo_records.h"

namespace avno::db {

// ---- Statements ---------------------------------------------------------------------------

// The opened to-do, or none when no row has that id (one locked statement).
DbResult<std::optional<records::Todo>> get_todo_record(ChatDb& db, const json::Uuid& id);
DbResult<std::optional<records::Todo>> get_todo_record_tx(SqliteConnection& connection,
                                                          std::span<const std::uint8_t> key, const json::Uuid& id);
// Every row in storage order (creation time, then row id); one unreadable row fails the call.
DbResult<std::vector<records::Todo>> list_todo_records_tx(SqliteConnection& connection,
                                                          std::span<const std::uint8_t> key);
// Inserts the row, or replaces only the sealed record of an existing one (its creation time
// column stays).
DbResult<void> upsert_todo_record_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                     const records::Todo& todo);
// `NotFound` of a to-do unless exactly one row went.
DbResult<void> delete_todo_record_tx(SqliteConnection& connection, const json::Uuid& id);

// ---- Operations of the to-do commands -------------------------------------------------------

// All to-dos in list order.
DbResult<std::vector<records::Todo>> list_todos(ChatDb& db);
// A new to-do (version 1) with the normalised title; `Refused` for a missing or too long title.
DbResult<records::Todo> create_todo(ChatDb& db, std::string_view title, std::optional<std::int64_t> due_at_ms);
// The to-do with the new title and due time (absent removes it). The title is checked first;
// then `NotFound` for an unknown id and `Refused` `TodoChanged` for a different stored version.
// A change to nothing writes nothing and answers the stored to-do.
DbResult<records::Todo> update_todo(ChatDb& db, const json::Uuid& id, std::uint64_t expected_version,
                                    std::string_view title, std::optional<std::int64_t> due_at_ms);
// Completes or reopens; already in that state: nothing written, the stored to-do answered.
DbResult<records::Todo> set_todo_completed(ChatDb& db, const json::Uuid& id, std::uint64_t expected_version,
                                           bool completed);
// Deletes after the same checks. Does not notify: the command does, after this returns.
DbResult<void> delete_todo(ChatDb& db, const json::Uuid& id, std::uint64_t expected_version);

// Milliseconds since the epoch from the database clock.
std::int64_t now_ms(const ChatDb& db);

}  // namespace avno::db
