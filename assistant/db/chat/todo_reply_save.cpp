/*
 * Stores a reply together with its tool turn, so that the message, the to-do changes and the
 * record of them appear together or not at all. save_todo_reply reads the earlier listing and the
 * clock first, then does the rest in one immediate transaction: it confirms the conversation,
 * clears the way of earlier replies, applies the calls and writes the rows. Each refusal inside
 * returns an error from the transaction body, and nothing is reported to the change listener
 * unless the commit succeeded.
 */
#include "assistant/db/chat/todo_reply_save.h"

#include <algorithm>

#include "assistant/db/chat/chat_sessions.h"
#include "assistant/db/chat/message_paths.h"
#include "assistant/db/chat/retry_request.h"
#include "assistant/db/chat/todo_apply.h"
#include "assistant/db/chat/todo_store.h"
#include "assistant/db/chat/tool_turn_store.h"
#include "assistant/todo/local_zone.h"
#include "libs/core/utf8.h"

namespace avno::db {
namespace {

constexpr std::string_view kAlreadySucceeded = "That action already succeeded.";

// Refuses while an earlier reply to the same message still has a change in the store.
DbResult<void> check_earlier_replies_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                        const json::Uuid& source) {
  auto turns = list_tool_turns_by_source_tx(connection, key, source);
  if (!turns) return std::unexpected(std::move(turns.error()));
  for (const auto& [reply, turn] : *turns) {
    if (turn.undo != records::TurnUndoState::not_undone) continue;
    for (const auto& change : turn.todo.changes) {
      // Without `after` there is no resulting content to look for in the store.
      if (!change.after) continue;
      auto stored = get_todo_record_tx(connection, key, change.after->id);
      if (!stored) return std::unexpected(std::move(stored.error()));
      // Only an exact match counts as still standing. If the earlier reply added a to-do that was
      // edited since, the content differs and this change no longer blocks a new reply.
      if (*stored && records::same_todo_content(**stored, *change.after))
        return std::unexpected(ChatDbError::refused(todo::TodoError{todo::TodoError::Code::EarlierReplyStands}));
    }
  }
  return {};
}

// What the latest earlier reply's listing showed.
DbResult<std::vector<json::Uuid>> previous_shown(ChatDb& db, const std::vector<StoredMessage>& messages) {
  // Searches from the newest message back and stops at the first reply, even if that one has no
  // tool turn; the result is then empty and older listings are not consulted.
  const auto reply = std::find_if(messages.rbegin(), messages.rend(),
                                  [](const StoredMessage& m) { return m.sender == MessageSender::Other; });
  if (reply == messages.rend()) return std::vector<json::Uuid>{};
  auto turn = get_tool_turn(db, reply->message_uuid);
  if (!turn) return std::unexpected(std::move(turn.error()));
  return *turn ? (*turn)->todo.shown : std::vector<json::Uuid>{};
}

// False for an empty list, unlike only_listing in reply_save.cpp, so a turn without calls gets no
// answer text appended.
bool only_listings(const std::vector<records::ToolCall>& calls) {
  return !calls.empty() && std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c.name == "list_to_dos"; });
}

}  // namespace

DbResult<TodoReplySaved> save_todo_reply(ChatDb& db, const CapturedHistory& history, const TodoReplyInput& input) {
  const auto& messages = history.messages;
  if (messages.empty() || messages.back().sender != MessageSender::Self)
    return std::unexpected(ChatDbError::unsupported_operation("Tool calls need a user message"));
  const StoredMessage& question = messages.back();
  auto shown = previous_shown(db, messages);
  if (!shown) return std::unexpected(std::move(shown.error()));
  const std::int64_t now_us = db.now();
  // To-do planning works in milliseconds while messages and sessions keep microseconds: 5250999
  // becomes 5250 here, and the reply is still stored with 5250999.
  const std::int64_t now = now_us / 1000;
  const date::time_zone& zone = input.zone ? *input.zone : todo::local_time_zone();

  TodoReplySaved saved;
  auto committed = run_immediate_transaction(db.backend(), [&](SqliteConnection& connection) -> DbResult<void> {
    // The state is left out of the comparison, so a changed conversation_state alone does not
    // refuse the reply.
    auto matches = snapshot_matches(connection, history.snapshot, false);
    if (!matches) return std::unexpected(std::move(matches.error()));
    if (!*matches) return std::unexpected(ChatDbError::conversation_changed());
    if (input.calls && input.listing_agrees && !input.listing_agrees(*input.calls, now))
      return std::unexpected(ChatDbError::conversation_changed());
    if (auto earlier = check_earlier_replies_tx(connection, db.key(), question.message_uuid); !earlier) return earlier;
    // Comes after the check above and before planning, so open offers from earlier replies to this
    // question do not stay next to the new one.
    if (auto withdrawn = withdraw_source_offers_tx(connection, db.key(), question.message_uuid); !withdrawn)
      return std::unexpected(std::move(withdrawn.error()));
    auto retry = resolve_retry_request_tx(connection, db.key(), messages, question.text);
    if (!retry) return std::unexpected(std::move(retry.error()));

    records::StoredTurn turn;
    turn.source_id = question.message_uuid;
    std::string text;
    // Nothing is planned or written again; the turn is stored without calls or changes.
    if (retry->already_succeeded) {
      text = kAlreadySucceeded;
    } else {
      // Named so that the span in `apply` has a live vector behind it when the reply has no calls.
      const std::vector<records::ToolCall> none;
      // The resolved text is passed rather than the question itself: after "add milk", an undone
      // reply and "again", the calls are planned against "add milk".
      const TodoApplyInput apply{input.calls ? std::span(*input.calls) : std::span(none), history.todos, retry->text,
                                 *shown, now, &zone, input.call_probability};
      auto outcome = apply_todo_tool_calls(db, connection, apply);
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      text = std::move(outcome->text);
      turn.calls = std::move(outcome->calls);
      turn.todo = std::move(outcome->todo);
      if (!turn.todo.proposed.empty()) turn.offer = records::TurnOfferState::offered;
    }
    const auto answer = core::trim_unicode_space(input.text);
    // A listing is followed by the model's own words. With any other call those words are dropped,
    // since they might not fit what was really done.
    if (only_listings(turn.calls) && !answer.empty()) text += "\n\n" + std::string{answer};

    // Built on the same connection after the changes are applied, so the view is read with them in
    // place.
    auto view = tool_turn_view_tx(connection, db.key(), turn);
    if (!view) return std::unexpected(std::move(view.error()));
    saved.view = *view;
    StoredMessage& reply = saved.message;
    reply.message_uuid = db.new_uuid();
    reply.session_uuid = history.snapshot.session_uuid;
    reply.parent_message_uuid = question.message_uuid;
    reply.sender = MessageSender::Other;
    reply.text = std::move(text);
    reply.created_at = now_us;
    // The message row goes in before the tool turn that is filed under its identifier.
    if (auto row = insert_message_row(connection, reply, db.key()); !row) return row;
    if (auto time = raise_session_updated_at(connection, reply.session_uuid, now_us); !time) return time;
    return upsert_tool_turn_tx(connection, db.key(), reply.message_uuid, question.message_uuid, turn);
  });
  if (!committed) return std::unexpected(std::move(committed.error()));
  // Called after the commit, so a listener that reads the database finds the new reply.
  db.notify_change_listener();
  return saved;
}

}  // namespace avno::db
