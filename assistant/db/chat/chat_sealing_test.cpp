/*
 * Checks that sealing failures reach callers with the expected error code and exact text, and that
 * to-do records survive sealing and opening while other plaintexts are refused.
 */
#include "assistant/db/chat/chat_sealing.h"

#include <gtest/gtest.h>

namespace avno::db {
namespace {

TEST(ChatSealing, ErrorsArriveAsTheStoresKinds) {
  const std::vector<std::uint8_t> key(32, 1), short_key(16, 1);
  // 0xff can never occur in UTF-8, so this blob decrypts well as bytes but fails as text.
  const std::uint8_t bytes[] = {0xff};
  auto blob = encrypt_blob(bytes, key).value();
  EXPECT_EQ(decrypt_blob(blob, key).value(), std::vector<std::uint8_t>{0xff});

  struct Case {
    ChatDbError error;
    ChatDbError::Code code;
    std::string_view text;
  };
  // Each case fails at a different stage: a blob one byte under the minimum of 24, a key of the
  // wrong length, invalid text, a malformed field, and a field whose first part cannot be Base64
  // because it is a single character.
  const Case cases[] = {
      {decrypt_blob(std::vector<std::uint8_t>(23), key).error(), ChatDbError::Code::InvalidBlobLength,
       "invalid blob length: expected at least 24 bytes, got 23"},
      {decrypt_blob(blob, short_key).error(), ChatDbError::Code::Crypto,
       "Invalid key length: expected 32, got 16"},
      {decrypt_blob_text(blob, key).error(), ChatDbError::Code::Utf8,
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {decrypt_field("enc:v1:x", key).error(), ChatDbError::Code::InvalidEncryptedField,
       "invalid encrypted field format"},
      {decrypt_field("enc:v1:A:AAAA", key).error(), ChatDbError::Code::Base64Decode,
       "Invalid input length: 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code, c.code) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
  EXPECT_EQ(decrypt_field(encrypt_field("name.pdf", key).value(), key).value(), "name.pdf");
}

TEST(ChatSealing, TodoRecordsRoundTripAndRefuseOtherPlaintext) {
  const std::vector<std::uint8_t> key(32, 7);
  records::Todo todo;
  todo.id = json::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
  todo.title = "Pay rent";
  todo.due_at_ms = 1767225600000;
  todo.created_at_ms = 1;
  todo.updated_at_ms = 2;
  todo.version = 3;
  const auto blob = seal_todo_record(todo, key).value();
  const auto opened = open_todo_record(blob, key).value();
  // Comparing the JSON of both records covers every field that gets stored.
  EXPECT_EQ(records::write_todo_record_json(opened), records::write_todo_record_json(todo));

  // Seals arbitrary text with the right key, so that the refusals below come from parsing and not
  // from decryption.
  auto sealed_text = [&](std::string_view text) {
    return encrypt_blob(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), key).value();
  };
  const std::string json = records::write_todo_record_json(todo);
  EXPECT_TRUE(open_todo_record(sealed_text(json + " \t\r\n"), key).has_value());
  // Trailing garbage, two records in a row, an object without fields, and no text at all.
  for (const std::string& bad : {json + "x", json + json, std::string("{}"), std::string("")}) {
    auto refused = open_todo_record(sealed_text(bad), key);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().code, ChatDbError::Code::SerdeJson) << bad;
  }
  // The key has the right length but a different value, so opening fails in decryption, before
  // JSON is looked at.
  EXPECT_EQ(open_todo_record(blob, std::vector<std::uint8_t>(32, 8)).error().code, ChatDbError::Code::Crypto);
}

}  // namespace
}  // namespace avno::db
