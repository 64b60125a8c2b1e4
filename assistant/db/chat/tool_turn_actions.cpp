/*
 * Confirms the to-do changes a reply offered, or undoes those it made, as one immediate
 * transaction per request. confirm_tool_turn and undo_tool_turn load the stored turn, let the
 * matching "_tx" function change the to-dos, then save the turn and drop the conversation state
 * that rests on the reply. The listener runs after the commit, and only if something was written.
 * Confirming records the changes really made in the turn, and undoing later works from that
 * record.
 */
#include "assistant/db/chat/tool_turn_actions.h"

#include <variant>

#include "assistant/db/chat/conversation_state.h"
#include "assistant/db/chat/message_paths.h"
#include "assistant/db/chat/todo_store.h"
#include "assistant/db/chat/tool_turn_store.h"

namespace avno::db {
namespace {

ChatDbError refusal(todo::TodoError::Code code) { return ChatDbError::refused(todo::TodoError{code}); }

// What a committed transaction answers: the view or a refusal, and whether anything was written.
struct Step {
  // A refusal held here differs from an error returned by the transaction's function: the result
  // counts as success, so what was written is committed, and the caller still receives the
  // refusal.
  std::variant<records::ToolTurnView, ChatDbError> answer;
  bool wrote = false;
};

DbResult<records::ToolTurnView> finish(ChatDb& db, DbResult<Step> step) {
  if (!step) return std::unexpected(std::move(step.error()));
  // Must come before the refusal is returned. Withdrawing a stale offer writes to the database and
  // ends in a refusal, and listeners still need to hear of it.
  if (step->wrote) db.notify_change_listener();
  if (auto* error = std::get_if<ChatDbError>(&step->answer)) return std::unexpected(std::move(*error));
  return std::get<records::ToolTurnView>(step->answer);
}

DbResult<records::StoredTurn> load_turn_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                           const json::Uuid& reply_id) {
  auto turn = get_tool_turn_tx(connection, key, reply_id);
  if (!turn) return std::unexpected(std::move(turn.error()));
  // A reply without a stored turn is reported as a message that was not found.
  if (!*turn) return std::unexpected(ChatDbError::not_found(EntityKind::Message, reply_id.to_string()));
  return std::move(**turn);
}

// Saves the turn, forgets the session's conversation state and answers the view.
DbResult<Step> save_changed_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                               const json::Uuid& reply_id, const records::StoredTurn& turn, bool answer_view) {
  if (auto saved = upsert_tool_turn_tx(connection, key, reply_id, turn.source_id, turn); !saved)
    return std::unexpected(std::move(saved.error()));
  if (auto forgot = forget_conversation_state_for_reply_tx(connection, key, reply_id); !forgot)
    return std::unexpected(std::move(forgot.error()));
  // Reached when an offer could no longer be applied. The withdrawal above is kept, and the caller
  // is told that the offer is stale.
  if (!answer_view) return Step{refusal(todo::TodoError::Code::OfferStale), true};
  // Built after the writes on the same connection, so the view shows the to-dos as they are now.
  auto view = tool_turn_view_tx(connection, key, turn);
  if (!view) return std::unexpected(std::move(view.error()));
  return Step{*view, true};
}

}  // namespace

DbResult<std::size_t> undo_todo_changes_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                           const std::vector<records::TodoChange>& changes, std::int64_t now_ms) {
  std::size_t undone = 0;
  // Goes from the last change to the first, because one reply may change a to-do twice. With A to
  // B and then B to C, stored C matches the second change and goes back to B, which then matches
  // the first and goes back to A. Forwards, the first change would find C instead of B and be
  // skipped.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    // Without a resulting to-do there is nothing to compare or restore. Such a change is not
    // counted as undone.
    if (!it->after) continue;
    auto stored = get_todo_record_tx(connection, key, it->after->id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored || !records::same_todo_content(**stored, *it->after)) continue;  // edited or removed since: kept
    // No earlier state means the change created the to-do, so undoing it is a deletion.
    if (!it->before) {
      if (auto gone = delete_todo_record_tx(connection, it->after->id); !gone)
        return std::unexpected(std::move(gone.error()));
    } else {
      records::Todo restored = *it->before;
      restored.updated_at_ms = now_ms;
      // Counts on from the stored version instead of returning to the old one. If the change went
      // from version 3 to 4, the restored to-do gets 5, and a caller still holding 3 or 4 is
      // refused.
      restored.version = (*stored)->version + 1;
      if (auto written = upsert_todo_record_tx(connection, key, restored); !written)
        return std::unexpected(std::move(written.error()));
    }
    ++undone;
  }
  return undone;
}

DbResult<bool> confirm_todo_changes_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                       records::TodoTurnData& data, std::int64_t now_ms) {
  // A temporary turn with just the proposed changes, marked as offered, so that the view code
  // decides whether they can still be confirmed. The rule then stays the same as for the offer
  // shown to the user.
  records::StoredTurn probe;
  probe.todo.proposed = data.proposed;
  probe.offer = records::TurnOfferState::offered;
  auto view = tool_turn_view_tx(connection, key, probe);
  if (!view) return std::unexpected(std::move(view.error()));
  // Judged for the whole offer before the first write. On false, neither the to-dos nor `data`
  // have been touched.
  if (view->confirm != records::ToolTurnConfirm::offered) return false;
  for (const records::TodoChange& change : data.proposed) {
    if (!change.after) continue;
    auto stored = get_todo_record_tx(connection, key, change.after->id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    records::Todo record = *change.after;
    record.updated_at_ms = now_ms;
    // The proposal was made earlier, so a completion time in it is replaced by the time of
    // confirming. An absent one stays absent.
    if (record.completed_at_ms) record.completed_at_ms = now_ms;
    // A new to-do counts as created now and keeps the proposed version. An existing one keeps its
    // creation time and goes one above the version stored at this moment.
    if (!*stored) record.created_at_ms = now_ms;
    else record.version = (*stored)->version + 1;
    if (auto written = upsert_todo_record_tx(connection, key, record); !written)
      return std::unexpected(std::move(written.error()));
    // Records what was really replaced and written, not the proposal, since undo compares the
    // stored to-do with this result. For a new to-do the earlier state is empty, which makes undo
    // delete it.
    data.changes.push_back(records::TodoChange{*stored, record});
  }
  return true;
}

// Drops the parts of the session's saved state that were drawn from a path containing this reply,
// as its outcome has just changed. Parts belonging to other branches stay.
DbResult<void> forget_conversation_state_for_reply_tx(SqliteConnection& connection, std::span<const std::uint8_t> key,
                                                      const json::Uuid& reply_id) {
  auto row = query_first_row(connection, "SELECT session_uuid FROM messages WHERE message_uuid = ?",
                             {reply_id.to_string()});
  if (!row) return std::unexpected(std::move(row.error()));
  // No message row means there is no session to clean up, which is not an error.
  if (!*row) return {};
  auto session_text = row_text(**row, 0);
  if (!session_text) return std::unexpected(std::move(session_text.error()));
  auto session = json::Uuid::parse(*session_text);
  if (!session) return std::unexpected(ChatDbError::uuid(LibraryError{"UUID parsing failed: " + session.error(), std::nullopt}));
  auto raw = select_conversation_state(connection, *session);
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (!*raw || std::holds_alternative<SqlNull>(**raw)) return {};
  const std::vector<SqlValue> session_param{session->to_string()};
  auto state = decode_stored_conversation_state(key, **raw, *session);
  // A state that cannot be decoded is cleared instead of failing the call, so it does not block a
  // confirmation or an undo.
  if (!state) {
    auto cleared = run_sqlite_execute(connection, "UPDATE sessions SET conversation_state = NULL WHERE session_uuid = ?",
                                      session_param);
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    return {};
  }
  bool dropped = false;
  if (state->summary) {
    // The summary covers the conversation up to its boundary message. If the reply lies on the
    // path to that message, the summary includes it and has to go.
    auto on_path = path_contains(connection, state->summary->covered_boundary_message_uuid, reply_id);
    if (!on_path) return std::unexpected(std::move(on_path.error()));
    if (*on_path) {
      state->summary.reset();
      dropped = true;
    }
  }
  std::vector<json::Value> kept;
  // Each entry is judged by its own answer message, so one session can lose some entries and keep
  // others.
  for (auto& entry : state->evidence) {
    auto answer = json::Uuid::parse(entry.find("assistant_message_uuid")->as_string());
    auto on_path = path_contains(connection, *answer, reply_id);
    if (!on_path) return std::unexpected(std::move(on_path.error()));
    if (*on_path) {
      dropped = true;
    } else {
      kept.push_back(std::move(entry));
    }
  }
  // Nothing rested on the reply, so the stored state is left as it is and not encoded again.
  if (!dropped) return {};
  // The kept entries were moved out of the old list, so they have to be put back before encoding.
  state->evidence = std::move(kept);
  auto value = encode_conversation_state(key, *state);
  if (!value) return std::unexpected(std::move(value.error()));
  auto written = run_sqlite_execute(connection, "UPDATE sessions SET conversation_state = ? WHERE session_uuid = ?",
                                    {std::move(*value), session->to_string()});
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

DbResult<records::ToolTurnView> confirm_tool_turn(ChatDb& db, const json::Uuid& reply_id) {
  const std::int64_t now = now_ms(db);
  auto step = run_immediate_transaction(db.backend(), [&](SqliteConnection& connection) -> DbResult<Step> {
    auto turn = load_turn_tx(connection, db.key(), reply_id);
    if (!turn) return std::unexpected(std::move(turn.error()));
    switch (turn->offer) {
      // Returned as an error, since there is nothing to commit. The withdrawn case below also
      // writes nothing, and its flag of false keeps the listener quiet.
      case records::TurnOfferState::no_offer: return std::unexpected(refusal(todo::TodoError::Code::NothingOffered));
      case records::TurnOfferState::withdrawn: return Step{refusal(todo::TodoError::Code::OfferStale), false};
      // Confirming twice is harmless: the second request gets the current view, and the changes
      // are not applied again.
      case records::TurnOfferState::confirmed: {
        auto view = tool_turn_view_tx(connection, db.key(), *turn);
        if (!view) return std::unexpected(std::move(view.error()));
        return Step{*view, false};
      }
      case records::TurnOfferState::offered: break;
    }
    // Also fills the turn's list of changes, which is saved with the turn below and makes a later
    // undo possible.
    auto applied = confirm_todo_changes_tx(connection, db.key(), turn->todo, now);
    if (!applied) return std::unexpected(std::move(applied.error()));
    turn->offer = *applied ? records::TurnOfferState::confirmed : records::TurnOfferState::withdrawn;
    // Passing the result as the last argument picks the answer: the view after a confirmation, a
    // refusal after a withdrawal.
    return save_changed_tx(connection, db.key(), reply_id, *turn, *applied);
  });
  return finish(db, std::move(step));
}

DbResult<records::ToolTurnView> undo_tool_turn(ChatDb& db, const json::Uuid& reply_id) {
  const std::int64_t now = now_ms(db);
  auto step = run_immediate_transaction(db.backend(), [&](SqliteConnection& connection) -> DbResult<Step> {
    auto turn = load_turn_tx(connection, db.key(), reply_id);
    if (!turn) return std::unexpected(std::move(turn.error()));
    // A repeated undo answers the current view and touches no to-do, even if some were kept the
    // first time.
    if (turn->undo != records::TurnUndoState::not_undone) {
      auto view = tool_turn_view_tx(connection, db.key(), *turn);
      if (!view) return std::unexpected(std::move(view.error()));
      return Step{*view, false};
    }
    // Also covers an offer that was not confirmed: its proposals are held apart from the changes
    // made.
    if (turn->todo.changes.empty()) return std::unexpected(refusal(todo::TodoError::Code::NothingChanged));
    auto undone = undo_todo_changes_tx(connection, db.key(), turn->todo.changes, now);
    if (!undone) return std::unexpected(std::move(undone.error()));
    // All the to-dos were edited or removed since. As an error this saves nothing, so the turn
    // stays marked as not undone.
    if (*undone == 0) return std::unexpected(refusal(todo::TodoError::Code::UndoStale));
    // With three changes and two undone, the turn is marked as keeping edits; with all three
    // undone, as fully undone.
    turn->undo = *undone < turn->todo.changes.size() ? records::TurnUndoState::undone_keeping_edits
                                                     : records::TurnUndoState::undone;
    return save_changed_tx(connection, db.key(), reply_id, *turn, true);
  });
  return finish(db, std::move(step));
}

}  // namespace avno::db
