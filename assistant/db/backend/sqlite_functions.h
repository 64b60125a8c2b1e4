// Application functions registered on every chat-database connection, so that the store's SQL
// runs unchanged on SQLite releases that lack them.
#pragma once

#include "assistant/db/backend/chat_db_error.h"

#include <expected>

struct sqlite3;

namespace avno::db {

// Registers octet_length(X): NULL for NULL, else the number of bytes of X as a blob or as UTF-8
// text (numbers count the bytes of their text form), as SQLite 3.43 defines it.
std::expected<void, ChatDbError> register_application_functions(sqlite3* db);

}  // namespace avno::db
