/*
 * Gives a connection an SQL function that measures values in bytes; SQLite keeps such functions
 * per connection, so each new one needs the registration.
 */
#include "assistant/db/backend/sqlite_functions.h"

#include <sqlite3.h>

namespace avno::db {
namespace {

// The argument count goes unread because registration fixes it at one.
void octet_length(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_value* value = args[0];
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL: sqlite3_result_null(context); return;
    case SQLITE_BLOB: sqlite3_result_int64(context, sqlite3_value_bytes(value)); return;
    default:
      // Numbers are counted in their text form; the conversion happens on this call.
      sqlite3_value_text(value);
      sqlite3_result_int64(context, sqlite3_value_bytes(value));
  }
}

}  // namespace

std::expected<void, ChatDbError> register_application_functions(sqlite3* db) {
  // SQLite may reuse results for equal arguments because the function is declared deterministic.
  const int rc = sqlite3_create_function_v2(
      db, "octet_length", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
      octet_length, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    return std::unexpected(ChatDbError::sqlite(SqliteError{sqlite3_errmsg(db), rc}));
  return {};
}

}  // namespace avno::db
