/*
 * Drives the crypto commands with records read from JSON text and compares their results and
 * failures as the JSON the front end receives. Keys and sealed texts are fresh in each run, so
 * expected strings are assembled from the values the commands returned.
 */
#include "desktop/commands/chat_db/crypto_commands.h"

#include <gtest/gtest.h>

#include "libs/json/writer.h"

namespace avno::desktop::chat_db {
namespace {

// Renders a failure as its JSON answer, which lets the tests check that an absent name is written
// as null.
std::string answer_of(const CommandError& failure) {
  return json::write(desktop::command_error_to_json(failure));
}

TEST(CryptoCommandRecords, ArgumentsRoundTripThroughTheCommands) {
  const auto key = chat_crypto_generate_key();
  auto args = json::from_text<FieldInput>(R"({"value":"hello","keyB64":")" + key + R"("})");
  ASSERT_TRUE(args) << args.error().text();
  const auto field = chat_crypto_encrypt_field(*args).value();

  // The sealed field goes back in under "value", the same key that carried the plain text.
  auto back = json::from_text<FieldInput>(R"({"value":")" + field + R"(","keyB64":")" + key + R"("})");
  ASSERT_TRUE(back);
  EXPECT_EQ(chat_crypto_decrypt_field(*back).value(), "hello");

  // A valid field with ":" appended, as the front end would send it.
  back->value += ":";
  EXPECT_EQ(answer_of(chat_crypto_decrypt_field(*back).error()),
            R"({"message":"invalid encrypted field format","name":null})");

  auto payload_args = json::from_text<PayloadEncryptInput>(R"({"value":"p","keyB64":")" + key + R"("})");
  ASSERT_TRUE(payload_args);
  const auto payload = chat_crypto_encrypt_payload(*payload_args).value();
  const auto written = json::to_text(payload);
  // Comparing the whole text fixes the key order as well: encryptedData first, then header.
  EXPECT_EQ(written, R"({"encryptedData":")" + payload.encrypted_data + R"(","header":")" +
                         payload.header + R"("})");
  auto decrypt_args = json::from_text<PayloadDecryptInput>(
      R"({"encryptedDataB64":")" + payload.encrypted_data + R"(","headerB64":")" + payload.header +
      R"(","keyB64":")" + key + R"("})");
  ASSERT_TRUE(decrypt_args);
  EXPECT_EQ(chat_crypto_decrypt_payload(*decrypt_args).value(), "p");
}

TEST(CryptoCommandRecords, MalformedArgumentsAreRefusedBeforeTheCommand) {
  // In order: both members missing, keyB64 missing, a number where a string is required, and a
  // bare string instead of an object.
  const char* cases[] = {
      R"({})",
      R"({"value":"x"})",
      R"({"value":1,"keyB64":"k"})",
      R"("x")",
  };
  for (const char* text : cases) EXPECT_FALSE(json::from_text<FieldInput>(text)) << text;
}

TEST(CryptoCommandRecords, AttachmentRefusalsAnswerTheirName) {
  const std::vector<std::uint8_t> body = {1};
  // The body and chat-key are present, so the check gets as far as session-uuid and names that
  // header.
  const AttachmentRequest request{body, header_lookup({{"chat-key", chat_crypto_generate_key()}})};
  const auto result = chat_crypto_encrypt_attachment(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(answer_of(result.error()), R"({"message":"Missing session-uuid header","name":"invalid_args"})");
}

}  // namespace
}  // namespace avno::desktop::chat_db
