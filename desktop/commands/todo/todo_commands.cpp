/*
 * Connects the to-do commands to the database store. Each command passes `with_open_db` two
 * callables: one does the store work on the open database, the other turns the stored result into
 * what the caller receives. Closures own their captures, so they don't refer back to the command's
 * parameters.
 */
#include "desktop/commands/todo/todo_commands.h"

#include "assistant/db/chat/todo_store.h"
#include "desktop/commands/chat_db/chat_db_task.h"

namespace avno::desktop::todo {
namespace {

using chat_db::each;
using chat_db::parse_id;
using chat_db::with_open_db;

// The conversion shared by the commands that return a single to-do.
auto as_view() {
  return [](records::Todo& todo) { return records::todo_to_view(todo); };
}

}  // namespace

ChatDbResult<std::vector<records::TodoView>> todo_list(std::shared_ptr<ChatDbState> state) {
  // `each` lifts the conversion of one record to the whole list.
  return with_open_db(std::move(state), [](db::ChatDb& db) { return db::list_todos(db); },
                      each<records::Todo>([](const records::Todo& t) { return records::todo_to_view(t); }));
}

ChatDbResult<records::TodoView> todo_create(std::shared_ptr<ChatDbState> state, std::string title,
                                            std::optional<std::int64_t> due_at_ms) {
  return with_open_db(
      std::move(state), [title = std::move(title), due_at_ms](db::ChatDb& db) { return db::create_todo(db, title, due_at_ms); },
      as_view());
}

ChatDbResult<records::TodoView> todo_update(std::shared_ptr<ChatDbState> state, std::string id,
                                            std::uint64_t version, std::string title,
                                            std::optional<std::int64_t> due_at_ms) {
  auto uuid = parse_id(id);
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  return with_open_db(
      std::move(state),
      [uuid = *uuid, version, title = std::move(title), due_at_ms](db::ChatDb& db) {
        // `version` is not compared here; it goes to the store with the id, and a refusal comes
        // back as this command's error.
        return db::update_todo(db, uuid, version, title, due_at_ms);
      },
      as_view());
}

ChatDbResult<records::TodoView> todo_set_completed(std::shared_ptr<ChatDbState> state, std::string id,
                                                   std::uint64_t version, bool completed) {
  auto uuid = parse_id(id);
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  return with_open_db(
      std::move(state),
      [uuid = *uuid, version, completed](db::ChatDb& db) {
        return db::set_todo_completed(db, uuid, version, completed);
      },
      as_view());
}

ChatDbResult<void> todo_delete(std::shared_ptr<ChatDbState> state, std::string id, std::uint64_t version) {
  auto uuid = parse_id(id);
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  // The store yields no record for a deletion, so the closure answers a plain `true` that passes
  // through unchanged and is dropped below; just the error matters.
  auto done = with_open_db(
      std::move(state),
      [uuid = *uuid, version](db::ChatDb& db) -> db::DbResult<bool> {
        if (auto deleted = db::delete_todo(db, uuid, version); !deleted) return std::unexpected(deleted.error());
        // Reached after a successful deletion only, so a refused one announces nothing. The other
        // commands here make no such call themselves.
        db.notify_change_listener();
        return true;
      },
      chat_db::unchanged<bool>());
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

}  // namespace avno::desktop::todo
