#include "assistant/db/chat/todo_store.h"

#include <algorithm>

#include "assistant/db/chat/chat_sealing.h"
#include "assistant/todo/todo_rules.h"

namespace avno::db {
namespace {

constexpr std::string_view kGetTodo = "SELECT record FROM todos WHERE todo_id = ?";
// The row id settles equal creation times, so the order is the same on each read. list_todos
// builds on it with a stable sort.
constexpr std::string_view kListTodos = "SELECT record FROM todos ORDER BY created_at, rowid";
// On a known id only the record is replaced. The created_at column keeps the value of the first
// insert, whatever the third parameter holds.
constexpr std::string_view kUpsertTodo =
    "INSERT INTO todos (todo_id, record, created_at) VALUES (?, ?, ?)\n"
    "             ON CONFLICT(todo_id) DO UPDATE SET record = excluded.record";
constexpr std::string_view kDeleteTodo = "DELETE FROM todos WHERE todo_id = ?";

// The record must be column 0 of the statement. A value of another type, such as text, fails here
// before any attempt to open it.
DbResult<records::Todo> open_row(const SqlRow& row, std::span<const std::uint8_t> key) {
  auto blob = row_blob(row, 0);
  if (!blob) return std::unexpected(std::move(blob.error()));
  return open_todo_record(*blob, key);
}

// Keeps three outcomes apart: a failed query or unreadable record is an error, no row is an empty
// optional, and a row gives the opened to-do. Taking the query's result as a parameter lets the
// locked and the in-transaction read share it.
DbResult<std::optional<records::Todo>> open_optional_row(DbResult<std::optional<SqlRow>> row,
                                                         std::span<const std::uint8_t> key) {
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<records::Todo>{};
  auto todo = open_row(**row, key);
  if (!todo) return std::unexpected(std::move(todo.error()));
  return std::optional<records::Todo>(std::move(*todo));
}

// Stops at the first row that cannot be opened and drops those already read, so a caller never
// takes a partial list for the whole one.
DbResult<std::vector<records::Todo>> open_rows(DbResult<std::vector<SqlRow>> rows, std::span<const std::uint8_t> key) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<records::Todo> todos;
  todos.reserve(rows->size());
  for (const SqlRow& row : *rows) {
    auto todo = open_row(row, key);
    if (!todo) return std::unexpected(std::move(todo.error()));
    todos.push_back(std::move(*todo));
  }
  return todos;
}

DbResult<std::string> checked_title(std::string_view title) {
  auto normalised = todo::validate_todo_title(title);
  if (!normalised) return std::unexpected(ChatDbError::refused(normalised.error()));
  return std::move(*normalised);
}

// The values follow the column order of kUpsertTodo: id, record, creation time. Sealing comes
// first, so a failure there means no statement is run.
DbResult<std::vector<SqlValue>> upsert_params(std::span<const std::uint8_t> key, const records::Todo& todo) {
  auto sealed = seal_todo_record(todo, key);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  return std::vector<SqlValue>{todo.id.to_string(), SqlBlob(std::move(*sealed)), todo.created_at_ms};
}

// The stored to-do at the expected version, inside the transaction.
DbResult<records::Todo> checked_todo_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                        const json::Uuid& id, std::uint64_t expected_version) {
  auto stored = get_todo_record_tx(connection, key, id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(ChatDbError::not_found(EntityKind::Todo, id.to_string()));
  // The version must match exactly. A caller holding version 1 while 2 is stored has not seen the
  // latest edit and would overwrite it. The check only protects the write if both share one
  // transaction.
  if ((*stored)->version != expected_version)
    return std::unexpected(ChatDbError::refused(todo::TodoError{todo::TodoError::Code::TodoChanged}));
  return std::move(**stored);
}

// Carries the flag out of the transaction, so that the listener is called for real writes and not
// for requests that changed nothing.
struct Outcome {
  records::Todo todo;
  bool changed = false;
};

// Runs `change(stored) -> optional<Todo>` (none: nothing to write) on the checked to-do in one
// transaction and notifies after a commit that wrote.
template <class Change>
DbResult<records::Todo> change_todo(ChatDb& db, const json::Uuid& id, std::uint64_t expected_version,
                                    Change change) {
  auto outcome = run_immediate_transaction(db.backend(), [&](SqliteConnection& connection) -> DbResult<Outcome> {
    auto stored = checked_todo_tx(connection, db.key(), id, expected_version);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The callback sees a record whose version has already been checked. It has to raise the
    // version itself, as nothing after it does.
    std::optional<records::Todo> next = change(*stored);
    if (!next) return Outcome{std::move(*stored), false};
    if (auto written = upsert_todo_record_tx(connection, db.key(), *next); !written)
      return std::unexpected(std::move(written.error()));
    return Outcome{std::move(*next), true};
  });
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // Comes after the transaction has returned without error, so the listener is never told of a
  // change that was not committed.
  if (outcome->changed) db.notify_change_listener();
  return std::move(outcome->todo);
}

}  // namespace

// The database clock counts microseconds. The division drops the rest: 5000999 becomes 5000.
std::int64_t now_ms(const ChatDb& db) { return db.now() / 1000; }

DbResult<std::optional<records::Todo>> get_todo_record(ChatDb& db, const json::Uuid& id) {
  return open_optional_row(backend_query_row(db.backend(), kGetTodo, {id.to_string()}), db.key());
}

DbResult<std::optional<records::Todo>> get_todo_record_tx(SqliteConnection& connection,
                                                          std::span<const std::uint8_t> key, const json::Uuid& id) {
  return open_optional_row(query_first_row(connection, kGetTodo, {id.to_string()}), key);
}

DbResult<std::vector<records::Todo>> list_todo_records_tx(SqliteConnection& connection,
                                                          std::span<const std::uint8_t> key) {
  return open_rows(run_sqlite_query(connection, kListTodos), key);
}

DbResult<void> upsert_todo_record_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                     const records::Todo& todo) {
  auto params = upsert_params(key, todo);
  if (!params) return std::unexpected(std::move(params.error()));
  auto done = run_sqlite_execute(connection, kUpsertTodo, *params);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

DbResult<void> delete_todo_record_tx(SqliteConnection& connection, const json::Uuid& id) {
  auto changed = run_sqlite_execute(connection, kDeleteTodo, {id.to_string()});
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (*changed != 1) return std::unexpected(ChatDbError::not_found(EntityKind::Todo, id.to_string()));
  return {};
}

DbResult<std::vector<records::Todo>> list_todos(ChatDb& db) {
  auto todos = open_rows(backend_query(db.backend(), kListTodos), db.key());
  if (todos) std::stable_sort(todos->begin(), todos->end(), todo::todo_list_order);
  return todos;
}

DbResult<records::Todo> create_todo(ChatDb& db, std::string_view title, std::optional<std::int64_t> due_at_ms) {
  auto normalised = checked_title(title);
  if (!normalised) return std::unexpected(std::move(normalised.error()));
  records::Todo todo;
  todo.id = db.new_uuid();
  // Read once, so that the creation and update times of a new to-do are equal.
  const std::int64_t now = now_ms(db);
  todo.title = std::move(*normalised);
  todo.due_at_ms = due_at_ms;
  todo.created_at_ms = now;
  todo.updated_at_ms = now;
  todo.version = 1;
  auto params = upsert_params(db.key(), todo);
  if (!params) return std::unexpected(std::move(params.error()));
  // A single statement needs no explicit transaction. The id is new, so the upsert acts as a plain
  // insert.
  if (auto done = backend_execute(db.backend(), kUpsertTodo, *params); !done)
    return std::unexpected(std::move(done.error()));
  db.notify_change_listener();
  return todo;
}

DbResult<records::Todo> update_todo(ChatDb& db, const json::Uuid& id, std::uint64_t expected_version,
                                    std::string_view title, std::optional<std::int64_t> due_at_ms) {
  auto normalised = checked_title(title);
  if (!normalised) return std::unexpected(std::move(normalised.error()));
  const std::int64_t now = now_ms(db);
  return change_todo(db, id, expected_version, [&](const records::Todo& stored) -> std::optional<records::Todo> {
    // Compares the normalised title, so a difference that normalising removes is no change. With
    // "Milk" stored, "  milk " and the same due time keep version and update time as they are.
    if (stored.title == *normalised && stored.due_at_ms == due_at_ms) return std::nullopt;
    records::Todo next = stored;
    next.title = *normalised;
    next.due_at_ms = due_at_ms;
    next.updated_at_ms = now;
    next.version = stored.version + 1;
    return next;
  });
}

DbResult<records::Todo> set_todo_completed(ChatDb& db, const json::Uuid& id, std::uint64_t expected_version,
                                           bool completed) {
  const std::int64_t now = now_ms(db);
  return change_todo(db, id, expected_version, [&](const records::Todo& stored) -> std::optional<records::Todo> {
    // One comparison covers both directions: completing a completed to-do and reopening an open
    // one. A to-do completed at 6000 and completed again at 7000 therefore keeps 6000.
    if (stored.completed_at_ms.has_value() == completed) return std::nullopt;
    records::Todo next = stored;
    next.completed_at_ms = completed ? std::optional<std::int64_t>(now) : std::nullopt;
    next.updated_at_ms = now;
    next.version = stored.version + 1;
    return next;
  });
}

DbResult<void> delete_todo(ChatDb& db, const json::Uuid& id, std::uint64_t expected_version) {
  // The check and the deletion share the transaction, so no other write can come between them.
  // change_todo does not fit here, since it can only write a record back.
  return run_immediate_transaction(db.backend(), [&](SqliteConnection& connection) -> DbResult<void> {
    auto stored = checked_todo_tx(connection, db.key(), id, expected_version);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return delete_todo_record_tx(connection, id);
  });
}

}  // namespace avno::db
