/*
 * Captures a conversation along a given message path and ties later writes of its stored state to
 * that capture. The raw rows are read in one transaction, then the messages are decrypted and
 * validated after it, while the rows stay in the snapshot. Verifying and saving compare the
 * snapshot with the database, so a state worked out from an outdated history is not written. A
 * successful save also refreshes the capture, which can then be saved again. The tool context for
 * the next reply is built from the same capture.
 */
#include "assistant/db/chat/conversation_state.h"

#include "assistant/conversation/evidence.h"
#include "assistant/db/chat/chat_sealing.h"
#include "assistant/db/chat/todo_store.h"
#include "assistant/db/chat/retry_request.h"
#include "assistant/db/chat/tool_turn_store.h"
#include "assistant/todo/local_zone.h"
#include "assistant/todo/todo_candidates.h"

namespace avno::db {

namespace {

constexpr const char* kTooLarge = "Conversation history is too large";

conversation::HistoryMessage history_message(const StoredMessage& m) {
  conversation::HistoryMessage h;
  h.id = m.message_uuid;
  h.session_id = m.session_uuid;
  h.parent_id = m.parent_message_uuid;
  h.sender = m.sender == MessageSender::Self ? conversation::Sender::user : conversation::Sender::assistant;
  h.text = m.text;
  for (const auto& a : m.attachments)
    h.attachments.push_back({a.id, a.name, a.size,
                             a.kind == records::AttachmentKind::Image ? conversation::AttachmentKind::image
                                                                      : conversation::AttachmentKind::document});
  h.created_at = m.created_at;
  return h;
}

// The read part of a capture, inside its transaction.
DbResult<void> read_capture_tx(SqliteConnection& connection, ChatDb& db, CapturedHistory& captured) {
  HistorySnapshot& s = captured.snapshot;
  // Two separate outcomes: an error when the query fails, and an empty value when the session does
  // not exist.
  auto state = select_conversation_state(connection, s.session_uuid);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!*state) return std::unexpected(ChatDbError::not_found(EntityKind::Session, s.session_uuid.to_string()));
  s.raw_state = std::move(**state);
  std::int64_t budget = kPathCheckBudget;
  // The path is read in half-open slices, the last one cut at its end. An empty path reads no
  // message.
  for (std::size_t at = 0; at < s.message_uuids.size(); at += kPathCheckChunk) {
    const auto end = std::min(s.message_uuids.size(), at + kPathCheckChunk);
    const std::vector<json::Uuid> batch(s.message_uuids.begin() + at, s.message_uuids.begin() + end);
    auto rows = load_messages_by_ids(connection, batch, budget);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (!*rows) return std::unexpected(ChatDbError::unsupported_operation(kTooLarge));
    // Walks the requested identifiers and not the result, so the rows end up in path order and a
    // missing one is noticed. A found row is moved out and erased, so an identifier repeated
    // within a batch fails as not found.
    for (const auto& id : batch) {
      auto row = (*rows)->find(id);
      if (row == (*rows)->end()) return std::unexpected(ChatDbError::not_found(EntityKind::Message, id.to_string()));
      s.message_rows.push_back(std::move(row->second));
      (*rows)->erase(row);
    }
  }
  // The path must not start in the middle of a chat. If B answers a stored A, the path B, C is
  // refused; it is accepted when A is no longer stored.
  auto ancestor = first_parent_exists(connection, s.message_rows);
  if (!ancestor) return std::unexpected(std::move(ancestor.error()));
  if (*ancestor) return std::unexpected(ChatDbError::unsupported_operation("Conversation history omits an existing ancestor"));
  auto turns = select_reply_tool_turns(connection, s.message_uuids);
  if (!turns) return std::unexpected(std::move(turns.error()));
  s.tool_turn_rows = std::move(*turns);
  auto todos = list_todo_records_tx(connection, db.key());
  if (!todos) return std::unexpected(std::move(todos.error()));
  captured.todos = std::move(*todos);
  return {};
}

const char* history_check_text(conversation::HistoryCheck check) {
  return check == conversation::HistoryCheck::too_large ? "Conversation history exceeds the supported preparation limit"
                                                        : "Invalid conversation history";
}

}  // namespace

std::vector<conversation::HistoryMessage> history_messages(const std::vector<StoredMessage>& messages) {
  std::vector<conversation::HistoryMessage> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(history_message(m));
  return out;
}

DbResult<CapturedHistory> capture_conversation_history(ChatDb& db, const json::Uuid& session,
                                                       const std::vector<json::Uuid>& path) {
  if (path.size() > conversation::kMaxHistoryMessages) return std::unexpected(ChatDbError::unsupported_operation(kTooLarge));
  CapturedHistory captured;
  captured.snapshot.session_uuid = session;
  captured.snapshot.message_uuids = path;
  // Decryption and validation of the messages wait until this transaction has ended, which keeps
  // the connection free during that work.
  auto read = run_immediate_transaction(db.backend(),
                                        [&](SqliteConnection& connection) { return read_capture_tx(connection, db, captured); });
  if (!read) return std::unexpected(std::move(read.error()));
  for (const SqlRow& row : captured.snapshot.message_rows) {
    auto message = message_from_row(row, db.key());
    if (!message) return std::unexpected(std::move(message.error()));
    // Rows are loaded by identifier alone, so a path could name a message of another session; this
    // is where it is caught.
    if (message->session_uuid != session)
      return std::unexpected(ChatDbError::unsupported_operation("History belongs to another conversation"));
    captured.messages.push_back(std::move(*message));
  }
  const auto check = conversation::validate_history(history_messages(captured.messages));
  if (check != conversation::HistoryCheck::valid)
    return std::unexpected(ChatDbError::unsupported_operation(history_check_text(check)));
  auto state = decode_stored_conversation_state(db.key(), captured.snapshot.raw_state, session);
  // A state that is absent or cannot be read does not fail the capture but counts as empty. The
  // snapshot keeps the raw value as it was stored, so a later save still compares against the real
  // column.
  captured.state = state ? std::move(*state) : records::ConversationStateRecord{2, session, std::nullopt, {}};
  if (captured.state.summary) captured.memory = MemoryRecord{*captured.state.summary, session};
  return captured;
}

// False means that the conversation has changed since the capture; an error means that the
// comparison itself failed.
DbResult<bool> verify_conversation_unchanged(ChatDb& db, const CapturedHistory& history) {
  return run_immediate_transaction(db.backend(), [&](SqliteConnection& connection) {
    return snapshot_matches(connection, history.snapshot, false);
  });
}

// NULL, an oversized blob, a failed decryption and an invalid record all give none, and the caller
// cannot tell them apart. The size is checked before any decryption work.
std::optional<records::ConversationStateRecord> decode_stored_conversation_state(std::span<const std::uint8_t> key,
                                                                                 const SqlValue& raw,
                                                                                 const json::Uuid& session) {
  const auto* blob = std::get_if<SqlBlob>(&raw);
  if (!blob || blob->size() > kConversationStateMaxBlob) return std::nullopt;
  auto text = decrypt_blob_text(*blob, key);
  if (!text) return std::nullopt;
  return records::decode_conversation_state_record(*text, session, conversation::validate_included_passages);
}

DbResult<SqlValue> encode_conversation_state(std::span<const std::uint8_t> key,
                                             const records::ConversationStateRecord& record) {
  // With neither summary nor evidence the column becomes NULL, so clearing the last content leaves
  // no blob behind.
  if (!record.summary && record.evidence.empty()) return SqlValue(SqlNull{});
  const std::string text = records::write_conversation_state_json(record);
  if (text.size() > records::kConversationStateMaxBytes)
    return std::unexpected(ChatDbError::unsupported_operation("Conversation state is too large"));
  auto blob = encrypt_blob(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), key);
  if (!blob) return std::unexpected(std::move(blob.error()));
  return SqlValue(std::move(*blob));
}

// The comparison and the update must share the caller's transaction, or the history could change
// between them. False means that nothing was written.
DbResult<bool> update_conversation_state_tx(SqliteConnection& connection, const SqlValue& value,
                                            const HistorySnapshot& expected) {
  auto matches = snapshot_matches(connection, expected, true);
  if (!matches) return std::unexpected(std::move(matches.error()));
  if (!*matches) return false;
  auto changed = run_sqlite_execute(connection, "UPDATE sessions SET conversation_state = ? WHERE session_uuid = ?",
                                    {value, expected.session_uuid.to_string()});
  if (!changed) return std::unexpected(std::move(changed.error()));
  return *changed == 1;
}

DbResult<bool> save_conversation_state(ChatDb& db, CapturedHistory& history, const std::optional<MemoryRecord>& memory) {
  if (memory) {
    const auto messages = history_messages(history.messages);
    // The message count stands for "not found". With five messages and the boundary at index 2,
    // the fingerprint below covers the first three, boundary included.
    std::size_t boundary = messages.size();
    for (std::size_t i = 0; i < messages.size(); ++i)
      if (messages[i].id == memory->summary.covered_boundary_message_uuid) {
        boundary = i;
        break;
      }
    // The order of the tests matters: a boundary that was not found must stop here, because
    // first(boundary + 1) would reach past the end of the messages.
    if (memory->session_uuid != history.snapshot.session_uuid || boundary == messages.size() ||
        conversation::history_fingerprint(std::span(messages).first(boundary + 1)) !=
            memory->summary.covered_prefix_fingerprint)
      return std::unexpected(ChatDbError::unsupported_operation("Summary does not match the captured history"));
    if (records::summary_text_unusable(memory->summary.text))
      return std::unexpected(ChatDbError::unsupported_operation("Invalid conversation state"));
  }
  // Starts from the captured state, so the evidence is carried over and just the summary changes.
  // Passing no memory removes the summary.
  records::ConversationStateRecord next = history.state;
  next.summary = memory ? std::optional(memory->summary) : std::nullopt;
  auto value = encode_conversation_state(db.key(), next);
  if (!value) return std::unexpected(std::move(value.error()));
  auto written = run_immediate_transaction(db.backend(), [&](SqliteConnection& connection) {
    return update_conversation_state_tx(connection, *value, history.snapshot);
  });
  if (!written) return std::unexpected(std::move(written.error()));
  // The capture follows the database only after a successful write. Without the new raw value, the
  // next save from this capture would find a mismatch with its own earlier write.
  if (*written) {
    history.snapshot.raw_state = std::move(*value);
    history.memory = memory;
    history.state = std::move(next);
  }
  return *written;
}

DbResult<ReplyToolContext> load_tool_turns_for_replies(ChatDb& db, const CapturedHistory& history) {
  ReplyToolContext context;
  // Tools are prepared only when the path ends in a user's message, that is, when there is a
  // request to answer. The stored tool turns are loaded either way.
  if (!history.messages.empty() && history.messages.back().sender == MessageSender::Self) {
    const std::string& current = history.messages.back().text;
    auto retry = resolve_retry_request(db, history.messages, current);
    if (!retry) return std::unexpected(std::move(retry.error()));
    // A retry of something that has already succeeded gets no tools, so it is not carried out
    // twice.
    if (!retry->already_succeeded) {
      // One reading of the clock serves both the tool request and its context, so they agree on
      // the time.
      const std::int64_t now = now_ms(db);
      context.tools = todo::build_todo_tool_request(history.todos, retry->text, now, todo::local_time_zone());
      context.todo = todo::TodoToolContext{history.todos, retry->text, now};
      if (retry->text != current) context.request_text = retry->text;
    }
  }
  auto turns = load_tool_turns_by_reply_ids(db, history.snapshot.message_uuids);
  if (!turns) return std::unexpected(std::move(turns.error()));
  context.turns = std::move(*turns);
  return context;
}

}  // namespace avno::db
