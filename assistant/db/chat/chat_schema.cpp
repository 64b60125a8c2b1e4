#include "assistant/db/chat/chat_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace avno::db {
namespace {

// conversation_state stands last and may be NULL. ALTER TABLE appends new columns at the end, so
// migrated and newly created files have the same column order, and inserts that name only the
// first four columns still work.
constexpr std::string_view kSessionsTable =
    "CREATE TABLE IF NOT EXISTS sessions ("
    " session_uuid TEXT PRIMARY KEY NOT NULL,"
    " title BLOB NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL,"
    " conversation_state BLOB);";

constexpr std::string_view kMessagesTable =
    "CREATE TABLE IF NOT EXISTS messages ("
    " message_uuid TEXT PRIMARY KEY NOT NULL,"
    " session_uuid TEXT NOT NULL,"
    " parent_message_uuid TEXT,"
    " sender TEXT NOT NULL CHECK(sender IN ('self','other')),"
    " text BLOB NOT NULL,"
    " attachments TEXT,"
    " created_at INTEGER NOT NULL,"
    " FOREIGN KEY (session_uuid) REFERENCES sessions(session_uuid) ON DELETE CASCADE);";

// The messages index starts with session_uuid, so one session's messages can be read in created_at
// order, with message_uuid settling equal times.
constexpr std::string_view kSessionIndexes =
    "CREATE INDEX IF NOT EXISTS idx_messages_order ON messages(session_uuid, created_at, message_uuid);"
    "CREATE INDEX IF NOT EXISTS idx_sessions_updated ON sessions(updated_at);";

// Used both for creation and for the step to version 8, so a change here affects both paths.
// reply_id is the primary key, which allows one tool_turns row per message, while source_id has no
// foreign key and may name a row that does not exist.
constexpr std::string_view kTodoBatch =
    "CREATE TABLE IF NOT EXISTS todos ("
    " todo_id TEXT PRIMARY KEY NOT NULL,"
    " record BLOB NOT NULL,"
    " created_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS tool_turns ("
    " reply_id TEXT PRIMARY KEY NOT NULL,"
    " source_id TEXT NOT NULL,"
    " record BLOB NOT NULL,"
    " FOREIGN KEY (reply_id) REFERENCES messages(message_uuid) ON DELETE CASCADE);"
    "CREATE INDEX IF NOT EXISTS idx_tool_turns_source ON tool_turns(source_id);";

// The inner join also drops messages whose session row is missing, which the new foreign key would
// not accept. messages_v5 refers to sessions by its final name, so the reference fits once
// sessions_v5 has been renamed. A sender other than 'self' or 'other' breaks the CHECK during the
// copy and fails the rebuild.
constexpr std::string_view kRebuildToV5 =
    "CREATE TABLE sessions_v5 (session_uuid TEXT PRIMARY KEY NOT NULL, title BLOB NOT NULL,"
    " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
    "CREATE TABLE messages_v5 (message_uuid TEXT PRIMARY KEY NOT NULL, session_uuid TEXT NOT NULL,"
    " parent_message_uuid TEXT, sender TEXT NOT NULL CHECK(sender IN ('self','other')),"
    " text BLOB NOT NULL, attachments TEXT, created_at INTEGER NOT NULL,"
    " FOREIGN KEY (session_uuid) REFERENCES sessions(session_uuid) ON DELETE CASCADE);"
    "INSERT INTO sessions_v5 (session_uuid, title, created_at, updated_at)"
    " SELECT session_uuid, title, created_at, updated_at FROM sessions WHERE deleted_at IS NULL;"
    "INSERT INTO messages_v5 (message_uuid, session_uuid, parent_message_uuid, sender, text,"
    " attachments, created_at)"
    " SELECT m.message_uuid, m.session_uuid, m.parent_message_uuid, m.sender, m.text,"
    " m.attachments, m.created_at FROM messages m JOIN sessions s ON s.session_uuid = m.session_uuid"
    " WHERE m.deleted_at IS NULL AND s.deleted_at IS NULL;"
    "DROP TABLE messages;"
    "DROP TABLE sessions;"
    "ALTER TABLE sessions_v5 RENAME TO sessions;"
    "ALTER TABLE messages_v5 RENAME TO messages;";

// Dropping the old tables drops their indexes too, so they are created again after the renames.
constexpr std::string_view kRebuildIndexes =
    "CREATE INDEX IF NOT EXISTS idx_messages_order ON messages(session_uuid, created_at, message_uuid);"
    "CREATE INDEX IF NOT EXISTS idx_sessions_updated ON sessions(updated_at);";

// The columns of each version-8 table, for recognising a file whose version was never recorded.
struct TableColumns {
  std::string_view table;
  // A set, because only the names count: column order, types and constraints are not compared.
  std::set<std::string> columns;
};

const TableColumns kV8Columns[] = {
    {"sessions", {"session_uuid", "title", "created_at", "updated_at", "conversation_state"}},
    {"messages",
     {"message_uuid", "session_uuid", "parent_message_uuid", "sender", "text", "attachments",
      "created_at"}},
    {"todos", {"todo_id", "record", "created_at"}},
    {"tool_turns", {"reply_id", "source_id", "record"}},
};

// A version-0 file may hold tables from an interrupted creation (fine) or tables of an older
// layout whose version was never recorded. Stamping the latter as 8 would leave columns missing
// and bring soft-deleted rows back, so such a file is refused untouched.
DbResult<void> check_unversioned_tables(SqliteBackend& backend) {
  for (const auto& [table, expected] : kV8Columns) {
    auto rows = backend_query(backend, "SELECT name FROM pragma_table_info(?1)",
                              {std::string(table)});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) continue;  // not created yet
    std::set<std::string> found;
    for (const auto& row : *rows) {
      auto name = row_text(row, 0);
      if (!name) return std::unexpected(name.error());
      found.insert(std::move(*name));
    }
    // Both missing and extra columns count as a mismatch. A version 4 sessions table, for
    // instance, has deleted_at and lacks conversation_state.
    if (found != expected)
      return std::unexpected(ChatDbError::migration(
          fmt::format("table {} has an unknown layout at schema version 0", table)));
  }
  return {};
}

DbResult<void> create_current(SqliteBackend& backend) {
  // Must come before the CREATE statements: IF NOT EXISTS would silently keep a table of another
  // layout.
  if (auto ok = check_unversioned_tables(backend); !ok) return ok;
  const std::string base = fmt::format("PRAGMA foreign_keys = ON;{}{}{}", kSessionsTable,
                                       kMessagesTable, kSessionIndexes);
  if (auto ok = backend_execute_batch(backend, base); !ok) return ok;
  if (auto ok = backend_execute_batch(backend, kTodoBatch); !ok) return ok;
  // The version is written last. If creation stops earlier, the file stays at 0 and the next run
  // fills in what is missing through IF NOT EXISTS.
  auto stamped = backend_execute(backend, fmt::format("PRAGMA user_version = {};", kChatSchemaVersion));
  if (!stamped) return std::unexpected(stamped.error());
  return {};
}

DbResult<void> rebuild_to_v5(SqliteBackend& backend) {
  if (auto ok = backend_execute_batch(backend, "PRAGMA foreign_keys = OFF;"); !ok) return ok;
  auto rebuilt = run_immediate_transaction(backend, [](SqliteConnection& c) -> DbResult<void> {
    if (auto ok = execute_migration_batch(c, kRebuildToV5); !ok) return ok;
    if (auto ok = execute_migration_batch(c, kRebuildIndexes); !ok) return ok;
    // user_version is part of the database file and rolls back with the transaction, so version
    // and layout cannot drift apart.
    if (auto ok = run_sqlite_execute(c, "PRAGMA user_version = 5;"); !ok)
      return std::unexpected(ok.error());
    return {};
  });
  // Enforcement comes back on whatever happened; the rebuild's own error wins.
  auto restored = backend_execute_batch(backend, "PRAGMA foreign_keys = ON;");
  if (!rebuilt) return rebuilt;
  return restored;
}

// ADD COLUMN has no IF NOT EXISTS form, so a version 5 file that already has the column fails here
// and stays at 5.
DbResult<void> add_conversation_state(SqliteBackend& backend) {
  return run_immediate_transaction(backend, [](SqliteConnection& c) {
    return execute_migration_batch(
        c, "ALTER TABLE sessions ADD COLUMN conversation_state BLOB; PRAGMA user_version = 6;");
  });
}

// Goes straight from 6 to 8; no step produces version 7.
DbResult<void> add_todo_tables(SqliteBackend& backend) {
  return run_immediate_transaction(backend, [](SqliteConnection& c) -> DbResult<void> {
    if (auto ok = execute_migration_batch(c, kTodoBatch); !ok) return ok;
    return execute_migration_batch(c, "PRAGMA user_version = 8;");
  });
}

}  // namespace

DbResult<void> migrate_chat_schema(SqliteBackend& backend) {
  auto row = backend_query_row(backend, "PRAGMA user_version;");
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(ChatDbError::migration("missing user_version pragma"));
  auto version = row_integer(**row, 0);
  if (!version) return std::unexpected(version.error());

  // Version 7 has no case and is refused by the default, as are negative and newer numbers.
  switch (*version) {
    case 0: return create_current(backend);
    case 8: return {};
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: break;
    default:
      return std::unexpected(
          ChatDbError::migration(fmt::format("unsupported schema version {}", *version)));
  }
  // The number read at the start is compared throughout and not read again. A file at 3 passes
  // both tests and goes 3, 5, 6, 8; a file at 5 skips the rebuild; a file at 6 gets only the last
  // step.
  if (*version <= 4) {
    if (auto ok = rebuild_to_v5(backend); !ok) return ok;
  }
  if (*version <= 5) {
    if (auto ok = add_conversation_state(backend); !ok) return ok;
  }
  return add_todo_tables(backend);
}

}  // namespace avno::db
