// Messages of the chat store: the stored record, its row encoding (text sealed as a blob,
// attachment names as "enc:v1:" fields inside a JSON attachments column), inserting with a new
// or a given identifier, and listing a session's messages.
// Every operation runs on the caller's thread (a blocking-pool thread) and takes the
// connection lock of the ChatDb's backend for each statement or transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assistant/db/chat/chat_db.h"
#include "assistant/db/chat/message_paths.h"
#include "assistant/records/chat_records.h"

namespace avno::db {

// An attachment with its plain name (the stored record keeps it encrypted).
struct MessageAttachment {
  std::string id;
  records::AttachmentKind kind = records::AttachmentKind::Document;
  std::int64_t size = 0;
  std::string name;
  friend bool operator==(const MessageAttachment&, const MessageAttachment&) = default;
};

struct StoredMessage {
  json::Uuid message_uuid;
  json::Uuid session_uuid;
  std::optional<json::Uuid> parent_message_uuid;
  MessageSender sender = MessageSender::Self;
  std::string text;
  std::vector<MessageAttachment> attachments;
  std::int64_t created_at = 0;
  friend bool operator==(const StoredMessage&, const StoredMessage&) = default;
};

// The column list of every message statement, in row order.
inline constexpr const char* kMessageColumns =
    "message_uuid, session_uuid, parent_message_uuid, sender, text, attachments, created_at";

// "self" or "other".
const char* sender_text(MessageSender sender);

// NULL for no attachments, else the compact JSON array with every name freshly encrypted.
DbResult<SqlValue> encode_attachments_column(const std::vector<MessageAttachment>& attachments,
                                             std::span<const std::uint8_t> key);
// NULL, or text blank after trimming, is no attachments; otherwise one JSON array of stored
// records (`SerdeJson` on failure). Names stay encrypted.
DbResult<std::vector<records::StoredAttachment>> read_attachments_column(const SqlValue& value);
// `read_attachments_column`, then every name decrypted.
DbResult<std::vector<MessageAttachment>> decode_attachments_column(const SqlValue& value,
                                                                   std::span<const std::uint8_t> key);

// One row of kMessageColumns into a message (`Uuid`, `Row`, `InvalidSender` or decryption
// errors).
DbResult<StoredMessage> message_from_row(const SqlRow& row, std::span<const std::uint8_t> key);
// The single INSERT of a message on a connection already held.
DbResult<void> insert_message_row(SqliteConnection& connection, const StoredMessage& message,
                                  std::span<const std::uint8_t> key);

// A new message with a fresh identifier and the clock's time, stored with the session's
// updated_at set to that time in one transaction. `sender` is the stored text ("self" or
// "other"). A session that does not exist fails at its foreign key; a parent that is no message
// of that session fails with `ParentNotInChat`; nothing is stored then.
// With `expected`, the message must continue that captured path (same session, parent = the
// path's last message, none for an empty path) and the path must be unchanged, else
// `ConversationChanged`.
DbResult<StoredMessage> insert_message(ChatDb& db, const json::Uuid& session_uuid, std::string_view sender,
                                       std::string text, std::optional<json::Uuid> parent,
                                       std::vector<MessageAttachment> attachments,
                                       const HistorySnapshot* expected = nullptr);
// Stores `message` unless its identifier exists already (then nothing changes, not even the
// session's time); answers the message held under that identifier afterwards.
DbResult<StoredMessage> insert_message_with_uuid(ChatDb& db, const StoredMessage& message);
// Every message of the session (every branch), oldest first, then by identifier text; the
// first unreadable row fails the whole listing. An unknown session gives an empty list.
DbResult<std::vector<StoredMessage>> list_messages(ChatDb& db, const json::Uuid& session_uuid);

}  // namespace avno::db
