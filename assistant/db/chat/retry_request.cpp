/*
 * Finds out what a user who only says "again" is asking for by stepping back through the
 * conversation two messages at a time. Both entry points share walk_back and differ in how a tool
 * turn is read: through the database object, or on the connection of a transaction that is already
 * open.
 */
#include "assistant/db/chat/retry_request.h"

#include "assistant/db/chat/tool_turn_store.h"
#include "assistant/todo/todo_words.h"

namespace avno::db {
namespace {

template <class ReadTurn>
DbResult<RetryRequest> walk_back(std::span<const StoredMessage> messages, std::string_view text, ReadTurn read_turn) {
  RetryRequest out{std::string{text}, false};
  std::size_t n = messages.size();
  while (n >= 3) {
    // For "add milk", reply, "again", n starts at 3, the reply's turn is read and the text becomes
    // "add milk"; n is then 1 and the loop ends.
    if (!todo::is_retry_request(out.text)) break;
    if (messages[n - 3].sender != MessageSender::Self) break;
    auto turn = read_turn(messages[n - 2].message_uuid);
    if (!turn) return std::unexpected(std::move(turn.error()));
    if (!*turn) break;
    const auto& t = **turn;
    // Once set, the flag stays set while the walk goes further back. A turn that merely made an
    // offer has no changes and does not count.
    if ((t.undo == records::TurnUndoState::not_undone && !t.todo.changes.empty()) ||
        t.undo == records::TurnUndoState::undone_keeping_edits)
      out.already_succeeded = true;
    out.text = messages[n - 3].text;
    n -= 2;
  }
  return out;
}

}  // namespace

DbResult<RetryRequest> resolve_retry_request(ChatDb& db, std::span<const StoredMessage> messages, std::string_view text) {
  return walk_back(messages, text, [&](const json::Uuid& id) { return get_tool_turn(db, id); });
}

DbResult<RetryRequest> resolve_retry_request_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                                std::span<const StoredMessage> messages, std::string_view text) {
  return walk_back(messages, text, [&](const json::Uuid& id) { return get_tool_turn_tx(connection, key, id); });
}

}  // namespace avno::db
