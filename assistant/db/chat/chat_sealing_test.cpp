#include "assistant/db/chat/chat_sealing.h"

#include <gtest/gtest.h>

namespace avno::db {
namespace {

TEST(ChatSealing, ErrorsArriveAsTheStoresKinds) {
  const std::vector<std::uint8_t> key(32, 1), short_key(16, 1);
  const std::uint8_t bytes[] = {0xff};
  auto blob = encrypt_blob(bytes, key).value();
  EXPECT_EQ(decrypt_blob(blob, key).value(), std::vector<std::uint8_t>{0xff});

  struct Case {
    ChatDbError error;
    ChatDbError::Code code;
    std::string_view text;
  };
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

}  // namespace
}  // namespace avno::db
