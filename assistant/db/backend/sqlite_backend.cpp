/*
 * Runs SQL for the chat store on one SQLite connection shared behind a lock. The backend_
 * functions hold the lock for one operation; work that needs several steps under one lock takes a
 * ConnectionGuard from sqlite_connection_lock and passes its connection to the functions that take
 * a SqliteConnection. Values are copied in and out as SqlValue, and failures return as
 * ChatDbError. A transaction runs begin_immediate, the work, commit, then end_transaction, which
 * rolls back whatever is still open and marks the backend broken if a transaction remains.
 */
#include "assistant/db/backend/sqlite_backend.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "assistant/db/backend/sqlite_functions.h"
#include "libs/core/utf8.h"

namespace avno::db {
namespace {

// NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use it at
// once; the backend's lock sees to that.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// 0x2 (read-write) + 0x4 (create) + 0x40 (URI) + 0x8000 (no mutex) = 0x8046.
static_assert(kOpenFlags == 0x8046);
// How long SQLite keeps retrying when another connection holds a conflicting lock, before it
// reports busy.
constexpr int kBusyTimeoutMs = 5000;
// Both settings are made on each open. SQLite does not remember foreign_keys in the database file,
// and it ignores a change to it inside a transaction.
constexpr std::string_view kFirstBatch = "PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON;";

// A failure that SQLite reported on `db`.
ChatDbError sqlite_failure(sqlite3* db, int rc) {
  // Call this before any other use of `db`, because SQLite keeps only the latest error. `db` is
  // null when the open could not even allocate a handle; then rc is all there is.
  const int code = db ? sqlite3_extended_errcode(db) : rc;
  // The low byte of an extended code is its primary code: 1032 (0x408) gives 8, SQLITE_READONLY,
  // so the finer read-only codes are caught too.
  if ((code & 0xFF) == SQLITE_READONLY || (rc & 0xFF) == SQLITE_READONLY)
    return ChatDbError::readonly_database();
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return ChatDbError::sqlite(SqliteError{std::move(message), code});
}

// A failure of this layer's own checks, which SQLite gave no result code for.
ChatDbError layer_failure(std::string message) {
  return ChatDbError::sqlite(SqliteError{std::move(message), std::nullopt});
}

// Owns one prepared statement and finalizes it on every exit path; finalizing null does nothing.
// Copying is off because two owners would finalize twice. out() overwrites the pointer without
// finalizing, so use each object for one prepare.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }
  sqlite3_stmt** out() { return &stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Prepares the first statement of `sql`; `rest` is what follows it. A text of only white space
// or comments gives no statement.
DbResult<void> prepare(sqlite3* db, std::string_view sql, Statement& statement,
                       std::string_view& rest) {
  const char* tail = nullptr;
  // The length is passed because a string_view need not end in a zero byte.
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0,
                                    statement.out(), &tail);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_failure(db, rc));
  // `tail` points into `sql`, so the difference is the number of bytes consumed. For kFirstBatch
  // the first call consumes 25 bytes, up to and including the first semicolon.
  rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  return {};
}

// Prepares `sql`, which must hold exactly one statement, and binds `params` to it.
DbResult<void> prepare_single(sqlite3* db, std::string_view sql,
                              const std::vector<SqlValue>& params, Statement& statement);

DbResult<void> bind_all(sqlite3* db, sqlite3_stmt* stmt, const std::vector<SqlValue>& params) {
  const int expected = sqlite3_bind_parameter_count(stmt);
  // SQLite treats an unbound parameter as NULL, so without this check a forgotten value would go
  // unnoticed.
  if (static_cast<std::size_t>(expected) != params.size())
    return std::unexpected(layer_failure(fmt::format(
        "wrong number of parameters: the statement takes {}, {} given", expected, params.size())));
  static const std::uint8_t kEmpty = 0;  // a null pointer would bind NULL, not an empty value
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, but result columns from 0.
    const int at = static_cast<int>(i) + 1;
    const SqlValue& value = params[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<SqlNull>(value)) {
      rc = sqlite3_bind_null(stmt, at);
    } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt, at, *n);
    } else if (const auto* t = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite take its own copy, so `params` need not outlive the call.
      rc = sqlite3_bind_text64(stmt, at, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      const auto& b = std::get<SqlBlob>(value);
      rc = sqlite3_bind_blob64(stmt, at, b.empty() ? &kEmpty : b.data(), b.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return std::unexpected(sqlite_failure(db, rc));
  }
  return {};
}

DbResult<void> prepare_single(sqlite3* db, std::string_view sql,
                              const std::vector<SqlValue>& params, Statement& statement) {
  std::string_view rest;
  if (auto ok = prepare(db, sql, statement, rest); !ok) return ok;
  if (!statement.get()) return std::unexpected(layer_failure("empty SQL statement"));
  // The remainder is compiled only to see whether it holds a statement; it is never run. "SELECT
  // 1; -- note" passes and "SELECT 1; SELECT 2" is refused, before anything has been executed.
  Statement second;
  std::string_view ignored;
  if (auto ok = prepare(db, rest, second, ignored); !ok) return ok;
  if (second.get()) return std::unexpected(layer_failure("multiple SQL statements given; run them as a batch"));
  return bind_all(db, statement.get(), params);
}

DbResult<SqlValue> read_column(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL: return SqlNull{};
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT: return std::unexpected(ChatDbError::unsupported_value_type("real"));
    case SQLITE_TEXT: {
      // Ask for the text before the size: this call may convert the value to UTF-8, and the byte
      // count must be that of the converted text.
      const auto* text = sqlite3_column_text(stmt, column);
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      // SQLite does not check that stored text is valid UTF-8, so it is checked here.
      auto checked = core::utf8_text({text, size});
      if (!checked)
        return std::unexpected(layer_failure(
            fmt::format("invalid UTF-8 text in column {}: {}", column, checked.error().text())));
      return std::move(*checked);
    }
    default: {
      // An empty blob gives a null pointer with size 0, which makes an empty range and so an empty
      // SqlBlob.
      const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      return SqlBlob(blob, blob + size);
    }
  }
}

DbResult<SqlRow> read_row(sqlite3_stmt* stmt) {
  const int columns = sqlite3_column_count(stmt);
  SqlRow row;
  row.reserve(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    auto value = read_column(stmt, c);
    if (!value) return std::unexpected(std::move(value.error()));
    row.push_back(std::move(*value));
  }
  return row;
}

// Runs `op` with the lock held until its result has been built. `op` must return a DbResult, since
// a refused lock is returned as the same type.
template <typename Op>
auto locked(SqliteBackend& backend, Op&& op) -> decltype(op(std::declval<SqliteConnection&>())) {
  auto guard = sqlite_connection_lock(backend);
  if (!guard) return std::unexpected(std::move(guard.error()));
  return op(guard->connection());
}

}  // namespace

SqliteConnection::~SqliteConnection() { sqlite3_close_v2(handle_); }

// SQLite leaves autocommit mode while a transaction is open. Asking it, instead of keeping a flag,
// also covers the errors after which SQLite rolls back by itself.
bool SqliteConnection::in_transaction() const { return sqlite3_get_autocommit(handle_) == 0; }

// The guard owns the lock but only borrows the backend and its connection, so the backend must
// outlive it.
ConnectionGuard::ConnectionGuard(sync::PoisonMutex<std::monostate>::Guard guard, SqliteBackend& backend)
    : guard_(std::move(guard)), backend_(&backend), connection_(backend.connection_.get()) {}

void ConnectionGuard::mark_broken() { backend_->broken_ = true; }

DbResult<std::unique_ptr<SqliteBackend>> open_sqlite_connection(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  // SQLite usually hands out a handle even when opening fails, and that handle must be closed too,
  // so it gets its owner before rc is checked.
  auto connection = std::make_unique<SqliteConnection>(raw);  // closes on every path below
  if (rc != SQLITE_OK) return std::unexpected(sqlite_failure(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (auto ok = register_application_functions(raw); !ok) return std::unexpected(ok.error());
  if (auto ok = execute_migration_batch(*connection, kFirstBatch); !ok)
    return std::unexpected(std::move(ok.error()));
  return std::make_unique<SqliteBackend>(std::move(connection));
}

DbResult<ConnectionGuard> sqlite_connection_lock(SqliteBackend& backend) {
  auto guard = backend.lock_.lock();
  if (!guard) return std::unexpected(ChatDbError::unsupported_operation(kLockPoisoned));
  // Read only after the lock is taken, because mark_broken sets the flag while a guard holds it.
  if (backend.broken_)
    return std::unexpected(ChatDbError::unsupported_operation(kUnfinishedTransaction));
  return ConnectionGuard(std::move(*guard), backend);
}

// Collects all rows in memory. If a step or a column fails part-way, the rows read so far are
// dropped and only the error is returned.
DbResult<std::vector<SqlRow>> run_sqlite_query(SqliteConnection& connection, std::string_view sql,
                                               const std::vector<SqlValue>& params) {
  sqlite3* db = connection.handle();
  Statement statement;
  if (auto ok = prepare_single(db, sql, params, statement); !ok) return std::unexpected(ok.error());
  std::vector<SqlRow> rows;
  while (true) {
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) return rows;
    if (rc != SQLITE_ROW) return std::unexpected(sqlite_failure(db, rc));
    auto row = read_row(statement.get());
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
}

DbResult<std::int64_t> run_sqlite_execute(SqliteConnection& connection, std::string_view sql,
                                          const std::vector<SqlValue>& params) {
  sqlite3* db = connection.handle();
  Statement statement;
  if (auto ok = prepare_single(db, sql, params, statement); !ok) return std::unexpected(ok.error());
  const int rc = sqlite3_step(statement.get());
  if (rc == SQLITE_ROW)
    return std::unexpected(layer_failure("execute returned rows; use a query for statements that return rows"));
  if (rc != SQLITE_DONE) return std::unexpected(sqlite_failure(db, rc));
  // Counts rows changed directly by the INSERT, UPDATE or DELETE, not those changed by triggers or
  // foreign key actions.
  return static_cast<std::int64_t>(sqlite3_changes64(db));
}

// Runs the statements one after another, a single step each, and ignores any row. The first
// failure stops the batch; earlier statements keep their effect unless the caller has opened a
// transaction around them.
DbResult<void> execute_migration_batch(SqliteConnection& connection, std::string_view sql) {
  sqlite3* db = connection.handle();
  std::string_view rest = sql;
  while (!rest.empty()) {
    Statement statement;
    std::string_view next;
    if (auto ok = prepare(db, rest, statement, next); !ok) return ok;
    if (statement.get()) {
      const int rc = sqlite3_step(statement.get());
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(sqlite_failure(db, rc));
    }
    if (next.size() == rest.size()) break;  // nothing consumed: only white space was left
    rest = next;
  }
  return {};
}

// No row is a success with an empty optional. The whole result is read first, so a bad value in a
// later row also fails the call; LIMIT 1 in the SQL avoids that work.
DbResult<std::optional<SqlRow>> query_first_row(SqliteConnection& connection, std::string_view sql,
                                                const std::vector<SqlValue>& params) {
  auto rows = run_sqlite_query(connection, sql, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<SqlRow>();
  return std::optional<SqlRow>(std::move(rows->front()));
}

// The lock is released between two calls, so another thread's statement can run in between.
DbResult<std::vector<SqlRow>> backend_query(SqliteBackend& backend, std::string_view sql,
                                            const std::vector<SqlValue>& params) {
  return locked(backend, [&](SqliteConnection& c) { return run_sqlite_query(c, sql, params); });
}

DbResult<std::int64_t> backend_execute(SqliteBackend& backend, std::string_view sql,
                                       const std::vector<SqlValue>& params) {
  return locked(backend, [&](SqliteConnection& c) { return run_sqlite_execute(c, sql, params); });
}

DbResult<void> backend_execute_batch(SqliteBackend& backend, std::string_view sql) {
  return locked(backend, [&](SqliteConnection& c) { return execute_migration_batch(c, sql); });
}

DbResult<std::optional<SqlRow>> backend_query_row(SqliteBackend& backend, std::string_view sql,
                                                  const std::vector<SqlValue>& params) {
  return locked(backend, [&](SqliteConnection& c) { return query_first_row(c, sql, params); });
}

namespace detail {

// IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not at
// the first write in the middle of the work.
DbResult<void> begin_immediate(SqliteConnection& connection) {
  return execute_migration_batch(connection, "BEGIN IMMEDIATE");
}

// A failed COMMIT can leave the transaction open, for example when the database is busy;
// end_transaction then rolls it back.
DbResult<void> commit(SqliteConnection& connection) {
  return execute_migration_batch(connection, "COMMIT");
}

void end_transaction(ConnectionGuard& guard) noexcept {
  SqliteConnection& connection = guard.connection();
  // After a successful commit there is nothing left to do, so this can be called on success and
  // failure alike.
  if (!connection.in_transaction()) return;
  (void)execute_migration_batch(connection, "ROLLBACK");
  // The state after ROLLBACK decides, not its result. A transaction left open would swallow the
  // next user's statements, so the backend is marked broken.
  if (connection.in_transaction()) guard.mark_broken();
}

}  // namespace detail
}  // namespace avno::db
