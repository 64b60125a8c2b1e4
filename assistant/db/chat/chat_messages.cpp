/*
 * Turns messages into encrypted rows and back, and stores them together with the session's time.
 * Writing goes through message_params and reading through message_from_row; the two agree only by
 * column position, so the statements, the parameter list and the row indexes must change together.
 * Checks that read the database run in the same transaction as the insert they guard, so what they
 * found still holds when the row is written. A failure at any step is returned at once as the
 * error of the whole call.
 */
#include "assistant/db/chat/chat_messages.h"

#include <algorithm>

#include "assistant/db/chat/chat_sealing.h"
#include "assistant/db/chat/chat_sessions.h"
#include "assistant/db/chat/tool_turn_store.h"
#include "libs/core/utf8.h"

namespace avno::db {
namespace {

DbResult<json::Uuid> parse_uuid(std::string_view text) {
  auto uuid = json::Uuid::parse(text);
  if (!uuid) return std::unexpected(ChatDbError::uuid(LibraryError{"UUID parsing failed: " + uuid.error(), std::nullopt}));
  return *uuid;
}

// Two errors can come out: the one from row_text when the column does not yield text, and a UUID
// error when the text does not parse.
DbResult<json::Uuid> uuid_column(const SqlRow& row, std::size_t column) {
  auto text = row_text(row, column);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_uuid(*text);
}

std::vector<std::uint8_t> utf8_bytes(std::string_view text) { return {text.begin(), text.end()}; }

constexpr const char* kInsertMessage =
    "INSERT INTO messages (\n               message_uuid, session_uuid, parent_message_uuid, sender,\n"
    "               text, attachments, created_at\n             ) VALUES (?, ?, ?, ?, ?, ?, ?)";
// The conflict clause names only message_uuid: a repeated identifier changes 0 rows without an
// error, while other broken constraints, such as a missing session, still fail.
constexpr const char* kInsertMessageIfNew =
    "INSERT INTO messages (\n                   message_uuid, session_uuid, parent_message_uuid, sender,\n"
    "                   text, attachments, created_at\n                 ) VALUES (?, ?, ?, ?, ?, ?, ?)\n"
    "                 ON CONFLICT(message_uuid) DO NOTHING";
constexpr const char* kSelectMessage =
    "SELECT message_uuid, session_uuid, parent_message_uuid, sender,\n                    text, attachments, "
    "created_at\n             FROM messages WHERE message_uuid = ?";
// Messages can share a created_at, so the identifier breaks ties and keeps the order the same from
// one listing to the next.
constexpr const char* kListMessages =
    "SELECT message_uuid, session_uuid, parent_message_uuid, sender,\n                    text, attachments, "
    "created_at\n             FROM messages\n             WHERE session_uuid = ?\n"
    "             ORDER BY created_at ASC, message_uuid ASC";
constexpr const char* kParentInSession = "SELECT 1 FROM messages WHERE message_uuid = ? AND session_uuid = ?";
constexpr const char* kParentElsewhere = "SELECT 1 FROM messages WHERE message_uuid = ? AND session_uuid <> ?";

// Builds the seven values for both INSERT statements, in their column order. The text and the
// attachment names are encrypted here, so an encryption failure shows before any statement runs.
DbResult<std::vector<SqlValue>> message_params(const StoredMessage& message, std::span<const std::uint8_t> key) {
  auto text = encrypt_blob(utf8_bytes(message.text), key);
  if (!text) return std::unexpected(std::move(text.error()));
  auto attachments = encode_attachments_column(message.attachments, key);
  if (!attachments) return std::unexpected(std::move(attachments.error()));
  return std::vector<SqlValue>{message.message_uuid.to_string(), message.session_uuid.to_string(),
                               optional_uuid_text(message.parent_message_uuid), std::string(sender_text(message.sender)),
                               std::move(*text), std::move(*attachments), message.created_at};
}

// Whether a new message of `session` with `parent` continues the captured path unchanged.
DbResult<bool> continues_snapshot(SqliteConnection& connection, const HistorySnapshot& expected,
                                  const json::Uuid& session, const std::optional<json::Uuid>& parent) {
  if (expected.session_uuid != session) return false;
  // For a path A, B the parent must be B; with no parent the comparison is also unequal, so a
  // first message cannot follow a path that has messages. These comparisons come first because
  // they need no query.
  if (expected.message_uuids.empty() ? parent.has_value() : parent != expected.message_uuids.back()) return false;
  return snapshot_matches(connection, expected, false);
}

// A new message continues a message of its own chat. A link into another chat, or to no message
// at all, would put the message on a branch of a conversation that it is not part of.
DbResult<void> check_parent_in_session(SqliteConnection& connection, const json::Uuid& session,
                                       const json::Uuid& parent) {
  // Both identifiers are matched in one query, so an unknown parent and a parent from another chat
  // give the same error.
  auto row = query_first_row(connection, kParentInSession, {parent.to_string(), session.to_string()});
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(ChatDbError::parent_not_in_chat(parent.to_string()));
  return {};
}

// A copied message of an old store may name a parent that is not stored: the old store kept no
// deleted messages and checked no parent, and its copy goes by time, not by tree. A parent that
// is stored must be of the message's own chat, as for a new message.
DbResult<void> check_parent_not_elsewhere(SqliteConnection& connection, const json::Uuid& session,
                                          const json::Uuid& parent) {
  auto row = query_first_row(connection, kParentElsewhere, {parent.to_string(), session.to_string()});
  if (!row) return std::unexpected(std::move(row.error()));
  // The test is the reverse of the one above: a found row is the failure. No row means that the
  // parent is either not stored or in this very chat, and both pass.
  if (*row) return std::unexpected(ChatDbError::parent_not_in_chat(parent.to_string()));
  return {};
}

}  // namespace

const char* sender_text(MessageSender sender) { return sender == MessageSender::Self ? "self" : "other"; }

DbResult<SqlValue> encode_attachments_column(const std::vector<MessageAttachment>& attachments,
                                             std::span<const std::uint8_t> key) {
  if (attachments.empty()) return SqlValue{SqlNull{}};
  std::vector<records::StoredAttachment> stored;
  stored.reserve(attachments.size());
  for (const MessageAttachment& a : attachments) {
    auto name = encrypt_field(a.name, key);
    if (!name) return std::unexpected(std::move(name.error()));
    // Only the name is encrypted; identifier, kind and size stay readable in the JSON, so
    // read_attachments_column needs no key.
    stored.push_back({a.id, a.kind, a.size, std::move(*name)});
  }
  return SqlValue{records::write_stored_attachments(stored)};
}

DbResult<std::vector<records::StoredAttachment>> read_attachments_column(const SqlValue& value) {
  if (std::holds_alternative<SqlNull>(value)) return std::vector<records::StoredAttachment>{};
  const auto* text = std::get_if<std::string>(&value);
  // NULL has been handled above, so a value that is not text here is a number or a blob. The
  // message says column 5 whatever column the caller took the value from.
  if (text == nullptr) return std::unexpected(ChatDbError::row("expected optional text at column 5, got " + sql_value_debug(value)));
  // Blank text is not valid JSON, so it has to be answered before the parser sees it.
  if (core::trim_unicode_space(*text).empty()) return std::vector<records::StoredAttachment>{};
  auto parsed = records::parse_stored_attachments(*text);
  if (!parsed) return std::unexpected(ChatDbError::serde_json(LibraryError{parsed.error().text(), std::nullopt}));
  return std::move(*parsed);
}

DbResult<std::vector<MessageAttachment>> decode_attachments_column(const SqlValue& value,
                                                                   std::span<const std::uint8_t> key) {
  auto stored = read_attachments_column(value);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::vector<MessageAttachment> out;
  out.reserve(stored->size());
  for (auto& a : *stored) {
    auto name = decrypt_field(a.encrypted_name, key);
    // One name that cannot be decrypted fails the whole list; no shortened list is returned.
    if (!name) return std::unexpected(std::move(name.error()));
    out.push_back({std::move(a.id), a.kind, a.size, std::move(*name)});
  }
  return out;
}

// Reads the columns by index: 0 message, 1 session, 2 parent, 3 sender, 4 text, 5 attachments, 6
// time. The parent is read first, so its error is the one reported when several columns are bad.
DbResult<StoredMessage> message_from_row(const SqlRow& row, std::span<const std::uint8_t> key) {
  StoredMessage m;
  auto parent = row_optional_text(row, 2);
  if (!parent) return std::unexpected(std::move(parent.error()));
  // The outer result holds a read error, the inner optional a NULL. A NULL parent leaves the field
  // empty, which marks a message that starts a conversation.
  if (*parent) {
    auto uuid = parse_uuid(**parent);
    if (!uuid) return std::unexpected(std::move(uuid.error()));
    m.parent_message_uuid = *uuid;
  }
  auto id = uuid_column(row, 0);
  if (!id) return std::unexpected(std::move(id.error()));
  m.message_uuid = *id;
  auto session = uuid_column(row, 1);
  if (!session) return std::unexpected(std::move(session.error()));
  m.session_uuid = *session;
  auto sender_column = row_text(row, 3);
  if (!sender_column) return std::unexpected(std::move(sender_column.error()));
  auto sender = parse_sender(*sender_column);
  if (!sender) return std::unexpected(std::move(sender.error()));
  m.sender = *sender;
  auto blob = row_blob(row, 4);
  if (!blob) return std::unexpected(std::move(blob.error()));
  auto text = decrypt_blob_text(*blob, key);
  if (!text) return std::unexpected(std::move(text.error()));
  m.text = std::move(*text);
  // Column 5 is indexed directly because the decoder takes the raw value, so the length must be
  // tested first: a row of 5 values ends at index 4.
  if (row.size() <= 5) return std::unexpected(ChatDbError::row("missing column 5"));
  auto attachments = decode_attachments_column(row[5], key);
  if (!attachments) return std::unexpected(std::move(attachments.error()));
  m.attachments = std::move(*attachments);
  auto created = row_integer(row, 6);
  if (!created) return std::unexpected(std::move(created.error()));
  m.created_at = *created;
  return m;
}

// Opens no transaction of its own, so the caller decides what is committed along with the row. The
// statement has no conflict clause, so an identifier that is already stored is an error here.
DbResult<void> insert_message_row(SqliteConnection& connection, const StoredMessage& message,
                                  std::span<const std::uint8_t> key) {
  auto params = message_params(message, key);
  if (!params) return std::unexpected(std::move(params.error()));
  auto inserted = run_sqlite_execute(connection, kInsertMessage, *params);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return {};
}

DbResult<StoredMessage> insert_message(ChatDb& db, const json::Uuid& session_uuid, std::string_view sender,
                                       std::string text, std::optional<json::Uuid> parent,
                                       std::vector<MessageAttachment> attachments,
                                       const HistorySnapshot* expected) {
  StoredMessage message;
  message.message_uuid = db.new_uuid();
  auto parsed_sender = parse_sender(sender);
  // An unknown sender text ends the call before the transaction begins.
  if (!parsed_sender) return std::unexpected(std::move(parsed_sender.error()));
  message.session_uuid = session_uuid;
  message.parent_message_uuid = parent;
  message.sender = *parsed_sender;
  message.text = std::move(text);
  message.attachments = std::move(attachments);
  // The clock is read once, so the message's created_at and the session's updated_at are the same
  // number.
  message.created_at = db.now();
  bool withdrew = false;
  auto stored = run_immediate_transaction(db.backend(), [&](SqliteConnection& connection) -> DbResult<void> {
    if (expected) {
      // Checked inside the transaction: tested earlier, the path could still change before the
      // insert. A query that fails passes on its own error, and only a path that differs gives
      // ConversationChanged.
      auto continues = continues_snapshot(connection, *expected, session_uuid, parent);
      if (!continues) return std::unexpected(std::move(continues.error()));
      if (!*continues) return std::unexpected(ChatDbError::conversation_changed());
    }
    if (parent) {
      if (auto linked = check_parent_in_session(connection, session_uuid, *parent); !linked) return linked;
    }
    if (auto row = insert_message_row(connection, message, db.key()); !row) return row;
    if (auto time = set_session_updated_at(connection, session_uuid, message.created_at); !time) return time;
    // A new reply to a question withdraws what earlier replies to it still offered.
    if (message.sender == MessageSender::Other && parent) {
      // The parent is the question being answered. Sharing the transaction keeps the new reply and
      // the withdrawal together, so neither is stored without the other.
      auto changed = withdraw_source_offers_tx(connection, db.key(), *parent);
      if (!changed) return std::unexpected(std::move(changed.error()));
      withdrew = *changed;
    }
    return {};
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The flag is set inside the transaction but used only after it has succeeded, when the
  // connection is no longer held. An insert that withdrew nothing calls no listener here.
  if (withdrew) db.notify_change_listener();
  return message;
}

DbResult<StoredMessage> insert_message_with_uuid(ChatDb& db, const StoredMessage& message) {
  // Encrypting before the transaction keeps that work out of the time the connection is held.
  auto params = message_params(message, db.key());
  if (!params) return std::unexpected(std::move(params.error()));
  auto stored = run_immediate_transaction(db.backend(), [&](SqliteConnection& connection) -> DbResult<void> {
    if (message.parent_message_uuid) {
      // This runs before the insert, so it applies even when the identifier is already stored: a
      // parent in another chat then gives an error, not the held message.
      auto linked = check_parent_not_elsewhere(connection, message.session_uuid, *message.parent_message_uuid);
      if (!linked) return linked;
    }
    auto inserted = run_sqlite_execute(connection, kInsertMessageIfNew, *params);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    // A count of 1 means the row is new. With 0 the identifier existed, and returning here leaves
    // the session's time alone.
    if (*inserted != 1) return {};
    // The time comes from the given message, not from the clock, so it may be older than other
    // messages of the session.
    return raise_session_updated_at(connection, message.session_uuid, message.created_at);
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  const std::string id = message.message_uuid.to_string();
  // The row is read back because the held message may differ from the argument: if the identifier
  // is stored with text "a" and the call brings "b", the answer has "a".
  auto row = backend_query_row(db.backend(), kSelectMessage, {id});
  if (!row) return std::unexpected(std::move(row.error()));
  // The query takes the connection anew after the commit, so the message can have been deleted in
  // between.
  if (!*row) return std::unexpected(ChatDbError::not_found(EntityKind::Message, id));
  return message_from_row(**row, db.key());
}

DbResult<std::vector<StoredMessage>> list_messages(ChatDb& db, const json::Uuid& session_uuid) {
  // All rows are fetched before the first is decrypted, so a long listing does not hold the
  // connection while it decrypts.
  auto rows = backend_query(db.backend(), kListMessages, {session_uuid.to_string()});
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<StoredMessage> messages;
  messages.reserve(rows->size());
  for (const SqlRow& row : *rows) {
    auto message = message_from_row(row, db.key());
    if (!message) return std::unexpected(std::move(message.error()));
    messages.push_back(std::move(*message));
  }
  return messages;
}

}  // namespace avno::db
