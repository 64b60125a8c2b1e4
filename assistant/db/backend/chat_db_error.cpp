/*
 * Builds database errors and renders them for three readers: text() for display, debug() for a
 * structured form, and CommandFailure for the caller of a command. An error is a code plus a
 * variant detail, and the factory functions fix which detail type goes with which code. The
 * readers rely on that pairing when they call std::get, so a code with the wrong detail would
 * throw std::bad_variant_access. Underlying causes stay out of text() and are appended only in the
 * conversion to a command failure.
 */
#include "assistant/db/backend/chat_db_error.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace avno::db {
namespace {

using Code = ChatDbError::Code;

// The table is indexed by the numeric value of the code, so its order must follow the enum's
// declaration. A new code needs its name at the same position, or later names shift and the last
// index runs past the end.
const char* variant_name(Code code) {
  static constexpr const char* kNames[] = {
      "InvalidKeyLength", "InvalidBlobLength", "InvalidEncryptedField", "UnsupportedValueType",
      "Row",              "InvalidSender",     "NotFound",              "Crypto",
      "Base64Decode",     "SerdeJson",         "Uuid",                  "Utf8",
      "Io",               "ReadonlyDatabase",  "Sqlite",                "UnsupportedOperation",
      "Refused",          "ConversationChanged", "Migration",           "ParentNotInChat",
      "WrongKey"};
  return kNames[static_cast<std::size_t>(code)];
}

// A text in double quotes with backslash escapes.
std::string quoted(const std::string& text) {
  // Line breaks, tabs, quotes and backslashes are escaped so that the text stays on one line with
  // clear ends; all other bytes pass unchanged.
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Shows the message only; the cause of a library error is not part of the debug form.
std::string library_debug(const LibraryError& e) { return quoted(e.message); }

}  // namespace

const char* entity_name(EntityKind kind) {
  switch (kind) {
    case EntityKind::Session: return "Session";
    case EntityKind::Message: return "Message";
    case EntityKind::Todo: return "Todo";
  }
  return "Session";
}

// The description is derived from the result code on request. sqlite3_errstr returns memory that
// SQLite manages, so it is copied and must not be freed.
std::optional<std::string> SqliteError::cause() const {
  if (!code) return std::nullopt;
  return std::string(sqlite3_errstr(*code));
}

ChatDbError ChatDbError::invalid_key_length(std::size_t e, std::size_t a) {
  return {Code::InvalidKeyLength, Lengths{e, a}};
}
// The minimum goes into the same field as the expected length of a key error; text() and debug()
// tell the two apart by the code.
ChatDbError ChatDbError::invalid_blob_length(std::size_t m, std::size_t a) {
  return {Code::InvalidBlobLength, Lengths{m, a}};
}
ChatDbError ChatDbError::invalid_encrypted_field() { return {Code::InvalidEncryptedField, {}}; }
ChatDbError ChatDbError::unsupported_value_type(std::string t) {
  return {Code::UnsupportedValueType, std::move(t)};
}
ChatDbError ChatDbError::row(std::string m) { return {Code::Row, std::move(m)}; }
ChatDbError ChatDbError::invalid_sender(std::string s) { return {Code::InvalidSender, std::move(s)}; }
ChatDbError ChatDbError::not_found(EntityKind entity, std::string id) {
  return {Code::NotFound, Missing{entity, std::move(id)}};
}
ChatDbError ChatDbError::crypto(core::CryptoError e) { return {Code::Crypto, e}; }
ChatDbError ChatDbError::base64_decode(core::Base64Error e) { return {Code::Base64Decode, e}; }
ChatDbError ChatDbError::serde_json(LibraryError e) { return {Code::SerdeJson, std::move(e)}; }
ChatDbError ChatDbError::uuid(LibraryError e) { return {Code::Uuid, std::move(e)}; }
ChatDbError ChatDbError::utf8(core::Utf8Error e) { return {Code::Utf8, e}; }
ChatDbError ChatDbError::io(LibraryError e) { return {Code::Io, std::move(e)}; }
ChatDbError ChatDbError::readonly_database() { return {Code::ReadonlyDatabase, {}}; }
ChatDbError ChatDbError::sqlite(SqliteError e) { return {Code::Sqlite, std::move(e)}; }
ChatDbError ChatDbError::unsupported_operation(std::string w) {
  return {Code::UnsupportedOperation, std::move(w)};
}
ChatDbError ChatDbError::refused(todo::TodoError r) { return {Code::Refused, r}; }
ChatDbError ChatDbError::conversation_changed() { return {Code::ConversationChanged, {}}; }
ChatDbError ChatDbError::migration(std::string w) { return {Code::Migration, std::move(w)}; }
ChatDbError ChatDbError::parent_not_in_chat(std::string parent) {
  return {Code::ParentNotInChat, std::move(parent)};
}

ChatDbError ChatDbError::wrong_key() { return {Code::WrongKey, {}}; }

// Maps each encryption error to the database error with the same meaning and carries its detail
// over, so callers deal with one error type. The return after the switch covers a value that is no
// enumerator.
ChatDbError ChatDbError::from_crypto(const core::ChatCryptoError& error) {
  using K = core::ChatCryptoError::Code;
  switch (error.code) {
    case K::InvalidBlobLength: {
      const auto& l = std::get<core::ChatCryptoError::BlobLength>(error.detail);
      return invalid_blob_length(l.minimum, l.actual);
    }
    case K::InvalidEncryptedField: return invalid_encrypted_field();
    case K::Crypto: return crypto(std::get<core::CryptoError>(error.detail));
    case K::Base64: return base64_decode(std::get<core::Base64Error>(error.detail));
    case K::Utf8: return utf8(std::get<core::Utf8Error>(error.detail));
  }
  return invalid_encrypted_field();
}

// Gives the message without its cause. Each case may read only the detail type its factory
// function stored.
std::string ChatDbError::text() const {
  switch (code) {
    case Code::InvalidKeyLength: {
      const auto& l = std::get<Lengths>(detail);
      return fmt::format("invalid encryption key length: expected {}, got {}", l.expected, l.actual);
    }
    case Code::InvalidBlobLength: {
      const auto& l = std::get<Lengths>(detail);
      return fmt::format("invalid blob length: expected at least {} bytes, got {}", l.expected,
                         l.actual);
    }
    case Code::InvalidEncryptedField: return "invalid encrypted field format";
    case Code::UnsupportedValueType:
      return fmt::format("unsupported value type: {}", std::get<std::string>(detail));
    case Code::Row: return fmt::format("row error: {}", std::get<std::string>(detail));
    case Code::InvalidSender: return fmt::format("invalid sender: {}", std::get<std::string>(detail));
    case Code::NotFound: {
      const auto& m = std::get<Missing>(detail);
      return fmt::format("{} not found: {}", entity_name(m.entity), m.id);
    }
    case Code::Crypto: return std::get<core::CryptoError>(detail).text();
    case Code::Base64Decode: return std::get<core::Base64Error>(detail).text();
    case Code::Utf8: return std::get<core::Utf8Error>(detail).text();
    case Code::SerdeJson:
    case Code::Uuid:
    // These three codes share one detail type, and its message is shown without a prefix.
    case Code::Io: return std::get<LibraryError>(detail).message;
    case Code::ReadonlyDatabase: return "database is readonly";
    case Code::Sqlite: return std::get<SqliteError>(detail).message;
    case Code::UnsupportedOperation:
      return fmt::format("unsupported operation: {}", std::get<std::string>(detail));
    case Code::Refused: return std::get<todo::TodoError>(detail).text();
    case Code::ConversationChanged: return "conversation changed while generating the reply";
    case Code::Migration: return fmt::format("migration error: {}", std::get<std::string>(detail));
    case Code::ParentNotInChat:
      return fmt::format("parent message is not in this chat: {}", std::get<std::string>(detail));
    case Code::WrongKey:
      return "this key does not open the chat history (it was written with another key, or it is damaged)";
  }
  return "unsupported operation";
}

// Returns one cause or none. Only Sqlite, SerdeJson and Io can supply one; a Uuid error holds a
// library error too, but yields none here.
std::vector<std::string> ChatDbError::causes() const {
  std::optional<std::string> cause;
  if (code == Code::Sqlite) cause = std::get<SqliteError>(detail).cause();
  if (code == Code::SerdeJson || code == Code::Io) cause = std::get<LibraryError>(detail).cause;
  // The encryption errors wrap nothing further.
  if (!cause) return {};
  return {*cause};
}

// Branches on the type the detail holds, while the code supplies the name. A key error with
// lengths 32 and 16 reads InvalidKeyLength { expected: 32, actual: 16 }.
std::string ChatDbError::debug() const {
  const std::string name = variant_name(code);
  return std::visit(
      [&](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, std::monostate>) {
          return name;
        } else if constexpr (std::is_same_v<D, Lengths>) {
          // Both length errors store the same type, so only the code can tell which label is
          // right.
          const char* first = code == Code::InvalidBlobLength ? "minimum" : "expected";
          return fmt::format("{} {{ {}: {}, actual: {} }}", name, first, d.expected, d.actual);
        } else if constexpr (std::is_same_v<D, std::string>) {
          return fmt::format("{}({})", name, quoted(d));
        } else if constexpr (std::is_same_v<D, Missing>) {
          return fmt::format("{} {{ entity: {}, id: {} }}", name, entity_name(d.entity), d.id);
        } else if constexpr (std::is_same_v<D, LibraryError>) {
          return fmt::format("{}({})", name, library_debug(d));
        } else if constexpr (std::is_same_v<D, SqliteError>) {
          return fmt::format("{}({})", name, quoted(d.message));
        } else if constexpr (std::is_same_v<D, todo::TodoError>) {
          return fmt::format("{}({})", name, d.debug());
        } else {
          // Takes in the remaining detail types, which must offer text(). A new type without it
          // fails to compile until it gets a branch of its own.
          return fmt::format("{}({})", name, quoted(d.text()));
        }
      },
      detail);
}

// The code in the result lets the receiver react without parsing the message. Refusals bring their
// own code, while a changed conversation and a full disk get fixed ones; other errors carry none.
CommandFailure chat_db_error_to_command_error(ChatDbError error) {
  if (error.code == Code::Refused) {
    const auto& refusal = std::get<todo::TodoError>(error.detail);
    return {refusal.text(), refusal.command_code()};
  }
  if (error.code == Code::ConversationChanged)
    return {error.text(), std::string("conversation_changed")};
  // Causes are joined with a colon. A message "insert failed" with the code SQLITE_FULL becomes
  // "insert failed: database or disk is full".
  std::string message = error.text();
  for (const auto& cause : error.causes()) message += ": " + cause;
  // A full disk is named, so that the page can say what to do about it.
  if (error.code == Code::Sqlite) {
    const auto& code = std::get<SqliteError>(error.detail).code;
    // SQLite's extended result codes keep the primary code in the low byte, so the mask compares
    // only that part. An error without a code cannot be recognised as a full disk.
    if (code && (*code & 0xff) == SQLITE_FULL) return {std::move(message), std::string("storage_full")};
  }
  return {std::move(message), std::nullopt};
}

// Uses the general unsupported-operation error, so the displayed text starts with "unsupported
// operation: ".
ChatDbError history_too_large_error() {
  return ChatDbError::unsupported_operation("Conversation history is too large");
}

// For an I/O failure that was never wrapped in a ChatDbError. Unlike an Io error passed through
// the conversion above, it gets the code "io", and its cause is not appended.
CommandFailure io_command_error(const LibraryError& error) {
  return {error.message, std::string("io")};
}

}  // namespace avno::db
