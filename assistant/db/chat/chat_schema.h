// The layout of the chat database file (version 8 in PRAGMA user_version) and the procedure that
// brings a supported older file to it. Tables: sessions, messages (cascading from sessions),
// todos, tool_turns (cascading from messages); indexes idx_messages_order, idx_sessions_updated,
// idx_tool_turns_source.
#pragma once

#include <cstdint>

#include "assistant/db/backend/sqlite_backend.h"

namespace avno::db {

inline constexpr std::int64_t kChatSchemaVersion = 8;

// Brings the database to version 8: 0 creates it (refusing tables of another layout), 1 to 4
// rebuild without soft-deleted rows, 5 and 6 add what they lack, 8 does nothing. Each migration
// transaction moves the version with its changes, so a failure leaves the old version and
// layout. Other versions fail with `Migration` "unsupported schema version {}".
// Runs on a connection that nothing else uses yet.
DbResult<void> migrate_chat_schema(SqliteBackend& backend);

}  // namespace avno::db
