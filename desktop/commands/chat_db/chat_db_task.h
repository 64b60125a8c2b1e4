// The frame shared by the commands that work on the open chat database: identifier parsing
// before any work, the store's error as the command's, and one closure on the blocking pool
// against the open database ("db_thread" "Chat DB task failed" when it does not run to its end).
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "assistant/db/backend/chat_db_error.h"
#include "assistant/db/chat/chat_db.h"
#include "desktop/commands/chat_db/chat_store_commands.h"
#include "shell/runtime.h"

namespace avno::desktop::chat_db {

inline CommandError to_command_error(db::ChatDbError error) {
  db::CommandFailure failure = db::chat_db_error_to_command_error(std::move(error));
  return CommandError{std::move(failure.message), std::move(failure.name)};
}

// A UUID argument; a text that does not parse is the store's `Uuid` error (no code).
inline ChatDbResult<json::Uuid> parse_id(std::string_view text) {
  auto uuid = json::Uuid::parse(text);
  if (!uuid)
    return std::unexpected(to_command_error(
        db::ChatDbError::uuid(db::LibraryError{"UUID parsing failed: " + uuid.error(), std::nullopt})));
  return *uuid;
}

// Runs `work(ChatDb&)` (answering DbResult<T>) on the blocking pool against the open database,
// turning the store's value into the answer with `view`. Blocks the calling task until done.
template <class Work, class View>
auto with_open_db(std::shared_ptr<ChatDbState> state, Work work, View view) {
  using Stored = typename std::invoke_result_t<Work&, db::ChatDb&>::value_type;
  using Answer = std::invoke_result_t<View&, Stored&>;
  auto done = shell::Runtime::global().run_blocking(
      [state = std::move(state), work = std::move(work), view = std::move(view)]() mutable -> ChatDbResult<Answer> {
        auto db = clone_open_chat_db(*state);
        if (!db) return std::unexpected(std::move(db.error()));
        auto stored = work(**db);
        if (!stored) return std::unexpected(to_command_error(std::move(stored.error())));
        return view(*stored);
      });
  if (!done) return ChatDbResult<Answer>(std::unexpected(CommandError::named("db_thread", "Chat DB task failed")));
  return std::move(*done);
}

template <class T>
auto unchanged() {
  return [](T& value) { return std::move(value); };
}

template <class From, class F>
auto each(F f) {
  return [f](std::vector<From>& items) {
    std::vector<std::invoke_result_t<F&, const From&>> out;
    out.reserve(items.size());
    for (const From& item : items) out.push_back(f(item));
    return out;
  };
}

}  // namespace avno::desktop::chat_db
