// The one error type of the chat store, `ChatDbError`, and the rule that turns it into the
// answer of a failed command. Every operation of the store below the command layer fails with a
// ChatDbError. Values only; no shared state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assistant/db/backend/todo_error.h"
#include "libs/core/chat_crypto.h"

namespace avno::db {

// The kind of row that `NotFound` names.
enum class EntityKind { Session, Message, Todo };
// "Session", "Message" or "Todo".
const char* entity_name(EntityKind kind);

// A failure of the SQLite layer: SQLite's message, and the result code when SQLite gave one.
struct SqliteError {
  std::string message;
  std::optional<int> code;  // extended result code
  // The text of the result code (SQLite's own description), when there is one.
  std::optional<std::string> cause() const;
  bool operator==(const SqliteError&) const = default;
};

// A wrapped library error (JSON, UUID, I/O): its text and the text of its own cause, if any.
struct LibraryError {
  std::string message;
  std::optional<std::string> cause;
  bool operator==(const LibraryError&) const = default;
};

struct ChatDbError {
  enum class Code {
    InvalidKeyLength,       // "invalid encryption key length: expected {}, got {}"
    InvalidBlobLength,      // "invalid blob length: expected at least {} bytes, got {}"
    InvalidEncryptedField,  // "invalid encrypted field format"
    UnsupportedValueType,   // "unsupported value type: {}"
    Row,                    // "row error: {}"
    InvalidSender,          // "invalid sender: {}"
    NotFound,               // "{entity} not found: {uuid}"
    Crypto,                 // the encryption error's text
    Base64Decode,           // the decoder's text
    SerdeJson,              // the JSON error's text
    Uuid,                   // the UUID error's text
    Utf8,                   // the UTF-8 error's text
    Io,                     // the I/O error's text
    ReadonlyDatabase,       // "database is readonly"
    Sqlite,                 // the SQLite-layer text
    UnsupportedOperation,   // "unsupported operation: {}"
    Refused,                // the refusal's own text
    ConversationChanged,    // "conversation changed while generating the reply"
    Migration,              // "migration error: {}"
    ParentNotInChat,        // "parent message is not in this chat: {uuid}"
    WrongKey,               // "this key does not open the chat history (...)"
  };
  struct Lengths {
    std::size_t expected;  // the minimum for InvalidBlobLength
    std::size_t actual;
    bool operator==(const Lengths&) const = default;
  };
  struct Missing {
    EntityKind entity;
    std::string id;  // lower-case hyphenated UUID
    bool operator==(const Missing&) const = default;
  };

  Code code;
  std::variant<std::monostate, Lengths, std::string, Missing, core::CryptoError, core::Base64Error,
               core::Utf8Error, LibraryError, SqliteError, todo::TodoError>
      detail;

  static ChatDbError invalid_key_length(std::size_t expected, std::size_t actual);
  static ChatDbError invalid_blob_length(std::size_t minimum, std::size_t actual);
  static ChatDbError invalid_encrypted_field();
  static ChatDbError unsupported_value_type(std::string type);
  static ChatDbError row(std::string message);
  static ChatDbError invalid_sender(std::string sender);
  static ChatDbError not_found(EntityKind entity, std::string id);
  static ChatDbError crypto(core::CryptoError error);
  static ChatDbError base64_decode(core::Base64Error error);
  static ChatDbError serde_json(LibraryError error);
  static ChatDbError uuid(LibraryError error);
  static ChatDbError utf8(core::Utf8Error error);
  static ChatDbError io(LibraryError error);
  static ChatDbError readonly_database();
  static ChatDbError sqlite(SqliteError error);
  static ChatDbError unsupported_operation(std::string what);
  static ChatDbError refused(todo::TodoError refusal);
  static ChatDbError conversation_changed();
  static ChatDbError migration(std::string what);
  // A new message names as its parent no message of its own session (`parent`: the UUID text).
  static ChatDbError parent_not_in_chat(std::string parent);
  // The key given does not open a store's stored records: it was sealed with another key (or
  // damaged), which the encryption cannot tell apart.
  static ChatDbError wrong_key();
  // The sealing forms' error, kind for kind (Base64 becomes Base64Decode).
  static ChatDbError from_crypto(const core::ChatCryptoError& error);

  // The message users see.
  std::string text() const;
  // The texts of the underlying causes, nearest first (empty for most variants).
  std::vector<std::string> causes() const;
  // The variant name with its content: `ReadonlyDatabase`, `Row("...")`,
  // `InvalidKeyLength { expected: 32, actual: 16 }`.
  std::string debug() const;
  bool operator==(const ChatDbError&) const = default;
};

// What a failed chat-store command answers: the message and the code ("name"; none is null).
struct CommandFailure {
  std::string message;
  std::optional<std::string> name;
  bool operator==(const CommandFailure&) const = default;
};

// Refused: the refusal's code and text; ConversationChanged: "conversation_changed"; every other
// variant: no code and the text followed by ": " and each cause in turn.
CommandFailure chat_db_error_to_command_error(ChatDbError error);

// `UnsupportedOperation` "Conversation history is too large".
ChatDbError history_too_large_error();

// The I/O error's text with the code "io".
CommandFailure io_command_error(const LibraryError& error);

// The connection refusals of the SQLite backend.
inline constexpr const char* kLockPoisoned = "sqlite connection lock poisoned";
inline constexpr const char* kUnfinishedTransaction =
    "sqlite connection has an unfinished transaction; reopen the database";

}  // namespace avno::db
