// The storage engine of the chat database: one SQLite connection behind one lock. Start here for
// the backend; sql_value.h holds the value model, chat_db_error.h the error type.
//
// Thread contract: a `SqliteBackend` is shared by every thread that uses the open chat database.
// Its connection lock serialises all use of the connection: a single statement holds it for the
// statement, a transaction from BEGIN IMMEDIATE to the end of its clean-up. Once the lock is
// poisoned (an exception left a holder) or the connection was left inside a transaction, every
// later operation is refused at the lock, in that order of checks; only opening the database
// again gives a usable backend.
//
// Every statement is prepared for its call and finalized when the call ends. Failures reported by
// SQLite become `ReadonlyDatabase` when the primary result code is SQLITE_READONLY, else `Sqlite`.
#pragma once


#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "assistant/db/backend/chat_db_error.h"
#include "assistant/db/backend/sql_value.h"
#include "libs/sync/poison_mutex.h"

struct sqlite3;

namespace avno::db {

template <typename T>
using DbResult = std::expected<T, ChatDbError>;

// The one SQLite connection of a backend; closed (errors ignored) when it ends.
class SqliteConnection {
 public:
  explicit SqliteConnection(sqlite3* handle) : handle_(handle) {}
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();
  // The raw handle, for settings that this layer does not offer.
  sqlite3* handle() const { return handle_; }
  // True while a transaction is open on the connection.
  bool in_transaction() const;

 private:
  sqlite3* handle_;
};

class SqliteBackend;

// Access to the locked connection; releases the lock when it ends.
class ConnectionGuard {
 public:
  SqliteConnection& connection() { return *connection_; }
  // Retires the connection for good (it was left inside a transaction).
  void mark_broken();

 private:
  friend DbResult<ConnectionGuard> sqlite_connection_lock(SqliteBackend& backend);
  ConnectionGuard(sync::PoisonMutex<std::monostate>::Guard guard, SqliteBackend& backend);
  sync::PoisonMutex<std::monostate>::Guard guard_;
  SqliteBackend* backend_;
  SqliteConnection* connection_;
};

class SqliteBackend {
 public:
  explicit SqliteBackend(std::unique_ptr<SqliteConnection> connection)
      : connection_(std::move(connection)) {}

 private:
  friend class ConnectionGuard;
  friend DbResult<ConnectionGuard> sqlite_connection_lock(SqliteBackend& backend);
  sync::PoisonMutex<std::monostate> lock_;
  std::unique_ptr<SqliteConnection> connection_;  // guarded by lock_
  bool broken_ = false;                           // guarded by lock_; never cleared
};

// Opens (creating when missing) the database at `path` with read-write, create, URI and
// no-mutex flags, extended result codes, a 5000 ms busy timeout and the application function
// octet_length(), then runs "PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON;". On failure
// nothing of the connection remains. The caller owns the result (share it to share the backend).
DbResult<std::unique_ptr<SqliteBackend>> open_sqlite_connection(const std::string& path);

// Takes the connection lock (blocking). Refused with `UnsupportedOperation` carrying
// kLockPoisoned, else kUnfinishedTransaction.
DbResult<ConnectionGuard> sqlite_connection_lock(SqliteBackend& backend);

// Single statements outside a transaction; each takes and releases the lock itself.
// `sql` holds exactly one statement; `params` bind in order and must match its parameter count.
DbResult<std::vector<SqlRow>> backend_query(SqliteBackend& backend, std::string_view sql,
                                            const std::vector<SqlValue>& params = {});
// The changed-row count; a statement that returns rows fails.
DbResult<std::int64_t> backend_execute(SqliteBackend& backend, std::string_view sql,
                                       const std::vector<SqlValue>& params = {});
// Any number of statements, no parameters; the first failure ends the batch.
DbResult<void> backend_execute_batch(SqliteBackend& backend, std::string_view sql);
// The first row (the query still runs to its end), or none.
DbResult<std::optional<SqlRow>> backend_query_row(SqliteBackend& backend, std::string_view sql,
                                                  const std::vector<SqlValue>& params = {});

// The same operations on an already locked connection (inside a transaction).
DbResult<std::vector<SqlRow>> run_sqlite_query(SqliteConnection& connection, std::string_view sql,
                                               const std::vector<SqlValue>& params = {});
DbResult<std::int64_t> run_sqlite_execute(SqliteConnection& connection, std::string_view sql,
                                          const std::vector<SqlValue>& params = {});
DbResult<void> execute_migration_batch(SqliteConnection& connection, std::string_view sql);
DbResult<std::optional<SqlRow>> query_first_row(SqliteConnection& connection, std::string_view sql,
                                                const std::vector<SqlValue>& params = {});

namespace detail {
DbResult<void> begin_immediate(SqliteConnection& connection);
DbResult<void> commit(SqliteConnection& connection);
// Rolls back an open transaction (outcome ignored) and retires the connection when that failed
// to end it. Never throws: it also runs while an exception unwinds.
void end_transaction(ConnectionGuard& guard) noexcept;

struct TransactionCleanup {
  ConnectionGuard& guard;
  ~TransactionCleanup() { end_transaction(guard); }
};
}  // namespace detail

// Runs `body(SqliteConnection&)`, which returns DbResult<T>, inside "BEGIN IMMEDIATE" and
// "COMMIT" under the connection lock. A failed body or COMMIT is rolled back and its error
// returned; a connection left inside the transaction is retired. An exception from the body
// rolls back, poisons the lock and propagates.
template <typename Body>
auto run_immediate_transaction(SqliteBackend& backend, Body&& body)
    -> std::invoke_result_t<Body&, SqliteConnection&> {
  using Result = std::invoke_result_t<Body&, SqliteConnection&>;
  auto guard = sqlite_connection_lock(backend);
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (auto begun = detail::begin_immediate(guard->connection()); !begun)
    return std::unexpected(std::move(begun.error()));
  detail::TransactionCleanup cleanup{*guard};
  Result result = body(guard->connection());
  if (result) {
    if (auto committed = detail::commit(guard->connection()); !committed)
      result = std::unexpected(std::move(committed.error()));
  }
  return result;
}

}  // namespace avno::db
