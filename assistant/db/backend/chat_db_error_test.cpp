/*
 * Checks what can be observed of a ChatDbError: its text, its debug form, and the message and code
 * of the failed command it turns into. Errors come from the static factories and are compared with
 * literal strings, mostly in tables walked by a loop, so covering another variant means adding a
 * row. No database is opened; SQLite serves just for its result codes and their descriptions.
 */
#include "assistant/db/backend/chat_db_error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace avno::db {
namespace {

using todo::TodoError;

// The wording is compared in full, so changing a message means changing its row. A key length is
// an exact demand ("expected 32, got 16"), while a blob length is a minimum ("at least 24 bytes,
// got 23").
TEST(ChatDbError, TextsOfTheVariants) {
  const std::pair<ChatDbError, std::string_view> cases[] = {
      {ChatDbError::invalid_key_length(32, 16), "invalid encryption key length: expected 32, got 16"},
      {ChatDbError::invalid_blob_length(24, 23), "invalid blob length: expected at least 24 bytes, got 23"},
      {ChatDbError::invalid_encrypted_field(), "invalid encrypted field format"},
      {ChatDbError::unsupported_value_type("real"), "unsupported value type: real"},
      {ChatDbError::row("missing column 3"), "row error: missing column 3"},
      {ChatDbError::invalid_sender("bot"), "invalid sender: bot"},
      {ChatDbError::not_found(EntityKind::Session, "0f8e5a34-1b2c-4d3e-8f90-a1b2c3d4e5f6"),
       "Session not found: 0f8e5a34-1b2c-4d3e-8f90-a1b2c3d4e5f6"},
      {ChatDbError::not_found(EntityKind::Todo, "x"), "Todo not found: x"},
      {ChatDbError::readonly_database(), "database is readonly"},
      {ChatDbError::unsupported_operation(kLockPoisoned),
       "unsupported operation: sqlite connection lock poisoned"},
      {history_too_large_error(), "unsupported operation: Conversation history is too large"},
      {ChatDbError::conversation_changed(), "conversation changed while generating the reply"},
      {ChatDbError::migration("unsupported schema version 7"),
       "migration error: unsupported schema version 7"},
      {ChatDbError::parent_not_in_chat("0f8e5a34-1b2c-4d3e-8f90-a1b2c3d4e5f6"),
       "parent message is not in this chat: 0f8e5a34-1b2c-4d3e-8f90-a1b2c3d4e5f6"},
      {ChatDbError::wrong_key(),
       "this key does not open the chat history (it was written with another key, or it is damaged)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

// A code lets a caller tell cases apart without parsing the message. Refusals expect "refused."
// plus a name of their own; the rows for errors without a code expect nullopt, not an empty
// string.
TEST(ChatDbError, CommandErrorsCarryCodesOnlyForRefusalsChangedConversationsAndAFullDisk) {
  struct Case {
    ChatDbError error;
    CommandFailure failure;
  };
  // TitleTooLong carries its limit, so 200 has to reappear in the message. The SQLite rows take
  // the expected cause from sqlite3_errstr, which keeps them independent of the library's wording.
  // The I/O row has no cause, so nothing is appended.
  const Case cases[] = {
      {ChatDbError::refused(TodoError{TodoError::Code::TitleTooLong, 200}),
       {"todo title exceeds 200 characters", "refused.title_too_long"}},
      {ChatDbError::refused(TodoError{TodoError::Code::TodoChanged}),
       {"todo changed since it was read", "refused.todo_changed"}},
      {ChatDbError::refused(TodoError{TodoError::Code::EarlierReplyStands}),
       {"an earlier reply to this message has active todo changes", "refused.earlier_reply_stands"}},
      {ChatDbError::refused(TodoError{TodoError::Code::NothingChanged}),
       {"reply has no applied todo changes", "refused.nothing_changed"}},
      {ChatDbError::conversation_changed(),
       {"conversation changed while generating the reply", "conversation_changed"}},
      {ChatDbError::not_found(EntityKind::Message, "m"), {"Message not found: m", std::nullopt}},
      {ChatDbError::migration("unsupported schema version 7"),
       {"migration error: unsupported schema version 7", std::nullopt}},
      {ChatDbError::invalid_key_length(32, 16),
       {"invalid encryption key length: expected 32, got 16", std::nullopt}},
      // The SQLite cause is the text of the result code.
      {ChatDbError::sqlite({"UNIQUE constraint failed: sessions.session_uuid",
                            SQLITE_CONSTRAINT_PRIMARYKEY}),
       {std::string("UNIQUE constraint failed: sessions.session_uuid: ") +
            sqlite3_errstr(SQLITE_CONSTRAINT_PRIMARYKEY),
        std::nullopt}},
      {ChatDbError::io({"No such file or directory", std::nullopt}),
       {"No such file or directory", std::nullopt}},
      // A full disk is named.
      {ChatDbError::sqlite({"database or disk is full", SQLITE_FULL}),
       {std::string("database or disk is full: ") + sqlite3_errstr(SQLITE_FULL), "storage_full"}},
  };
  for (const auto& c : cases) {
    const auto failure = chat_db_error_to_command_error(c.error);
    EXPECT_EQ(failure.message, c.failure.message);
    // The message is printed on a mismatch to show which row failed.
    EXPECT_EQ(failure.name, c.failure.name) << c.failure.message;
  }
  // The code "io" comes from this direct route; the I/O row in the table, converted from a
  // ChatDbError, expects no code.
  EXPECT_EQ(io_command_error({"disk full", std::nullopt}), (CommandFailure{"disk full", "io"}));
}

// Both texts are compared with each other instead of with literals, so the conversion may not
// reword an error. The Base64 kind is the one whose name changes, to Base64Decode.
TEST(ChatDbError, SealingErrorsKeepTheirKindAndText) {
  const std::pair<core::ChatCryptoError, ChatDbError::Code> cases[] = {
      {core::ChatCryptoError::invalid_blob_length(24, 3), ChatDbError::Code::InvalidBlobLength},
      {core::ChatCryptoError::invalid_encrypted_field(), ChatDbError::Code::InvalidEncryptedField},
      {core::ChatCryptoError::crypto({core::CryptoError::Code::StreamPullFailed}), ChatDbError::Code::Crypto},
      {core::ChatCryptoError::base64({core::Base64Error::Code::InvalidPadding}), ChatDbError::Code::Base64Decode},
      {core::ChatCryptoError::utf8({3, 1}), ChatDbError::Code::Utf8},
  };
  for (const auto& [crypto, code] : cases) {
    const auto error = ChatDbError::from_crypto(crypto);
    EXPECT_EQ(error.code, code);
    EXPECT_EQ(error.text(), crypto.text());
  }
}

TEST(ChatDbError, DebugForms) {
  EXPECT_EQ(ChatDbError::readonly_database().debug(), "ReadonlyDatabase");
  // Quotes inside the payload are escaped: a "b" is shown as Row("a \"b\"").
  EXPECT_EQ(ChatDbError::row("a \"b\"").debug(), "Row(\"a \\\"b\\\"\")");
  EXPECT_EQ(ChatDbError::invalid_key_length(32, 16).debug(),
            "InvalidKeyLength { expected: 32, actual: 16 }");
  // The first number is labelled minimum here, although both length errors keep it in the same
  // field, Lengths::expected.
  EXPECT_EQ(ChatDbError::invalid_blob_length(24, 1).debug(),
            "InvalidBlobLength { minimum: 24, actual: 1 }");
  // The id is shown bare, unlike the quoted payload of Row.
  EXPECT_EQ(ChatDbError::not_found(EntityKind::Session, "u").debug(),
            "NotFound { entity: Session, id: u }");
  EXPECT_EQ(ChatDbError::refused(TodoError{TodoError::Code::TitleTooLong, 200}).debug(),
            "Refused(TitleTooLong { max: 200 })");
}

}  // namespace
}  // namespace avno::db
