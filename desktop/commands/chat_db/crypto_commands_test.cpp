/*
 * Checks the crypto commands as plain functions: what is sealed opens again to the same content,
 * and each kind of failure gives an exact message and name. Expected errors are built with no_code
 * for failures from the library and with an "invalid_args" helper for refused requests, so a
 * failure that moves from one group to the other breaks a test.
 */
#include "desktop/commands/chat_db/crypto_commands.h"

#include <gtest/gtest.h>

#include "libs/core/base64.h"

namespace avno::desktop::chat_db {
namespace {

FieldInput field_input(std::string value, std::string_view key) { return {std::move(value), SecretText(key)}; }
PayloadEncryptInput payload_input(std::string value, std::string_view key) { return {std::move(value), SecretText(key)}; }
PayloadDecryptInput payload_decrypt_input(std::string data, std::string header, std::string_view key) {
  return {std::move(data), std::move(header), SecretText(key)};
}

}  // namespace

void PrintTo(const CommandError& f, std::ostream* os) {
  *os << "{message: \"" << f.message << "\", name: " << f.name.value_or("null") << "}";
}

namespace {

// The expected form of a library failure: text only, no name.
CommandError no_code(std::string message) { return {std::move(message), std::nullopt}; }

TEST(CryptoCommands, GeneratedKeysWorkForFieldsIncludingEmptyAndNonAsciiText) {
  const auto key = chat_crypto_generate_key();
  // Base64 writes 4 characters for every 3 bytes begun, so 32 bytes give 11 groups, which is 44
  // characters.
  EXPECT_EQ(key.size(), 44u);
  EXPECT_NE(key, chat_crypto_generate_key());
  // The empty text must survive the round trip too, and the last text has characters of two and
  // three UTF-8 bytes.
  for (std::string text : {"", "hello", "Grüße, 世界"}) {
    auto field = chat_crypto_encrypt_field(field_input(text, key));
    ASSERT_TRUE(field);
    EXPECT_EQ(chat_crypto_decrypt_field(field_input(*field, key)).value(), text);
  }
}

TEST(CryptoCommands, FieldAndPayloadFailuresCarryNoCode) {
  const auto key = chat_crypto_generate_key();
  const auto field = chat_crypto_encrypt_field(field_input("x", key)).value();
  // Valid base64 of 23 bytes, one short of the required 24, so decoding succeeds and the length
  // check is what fails.
  const std::string header23 = core::base64_encode(std::vector<std::uint8_t>(23));
  // An appended ":" breaks the field's format, so it is refused with the same message as text that
  // was never sealed.
  EXPECT_EQ(chat_crypto_decrypt_field(field_input(field + ":", key)).error(),
            no_code("invalid encrypted field format"));
  EXPECT_EQ(chat_crypto_decrypt_field(field_input("plain text", key)).error(),
            no_code("invalid encrypted field format"));
  // The other key is well formed, so the failure comes only when the sealed data is authenticated.
  EXPECT_EQ(chat_crypto_decrypt_field(field_input(field, chat_crypto_generate_key())).error(),
            no_code("Stream pull failed"));
  // Four base64 characters decode to 3 bytes, hence "got 3".
  EXPECT_EQ(chat_crypto_encrypt_field(field_input("x", "AAAA")).error(),
            no_code("Invalid key length: expected 32, got 3"));

  const auto payload = chat_crypto_encrypt_payload(payload_input("payload ✓", key)).value();
  EXPECT_EQ(chat_crypto_decrypt_payload(payload_decrypt_input(payload.encrypted_data, payload.header, key)).value(),
            "payload ✓");
  EXPECT_EQ(chat_crypto_decrypt_payload(payload_decrypt_input(payload.encrypted_data, header23, key)).error(),
            no_code("Invalid header length: expected 24, got 23"));
  // Key text is not trimmed: the leading newline, character code 10, is reported at offset 0.
  EXPECT_EQ(chat_crypto_encrypt_payload(payload_input("x", "\n" + key)).error(),
            no_code("Invalid symbol 10, offset 0."));
}

TEST(CryptoCommands, AttachmentsRoundTripPerSessionText) {
  const auto key = chat_crypto_generate_key();
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 255};
  // Header names match without regard to case.
  auto sealed = chat_crypto_encrypt_attachment(
      {bytes, header_lookup({{"Chat-Key", key}, {"SESSION-UUID", "abc-def"}})});
  ASSERT_TRUE(sealed);
  // The sealed form is 41 bytes longer than the body, so these 4 bytes become 45.
  EXPECT_EQ(sealed->size(), bytes.size() + 41);
  EXPECT_EQ(chat_crypto_decrypt_attachment(
                {*sealed, header_lookup({{"chat-key", key}, {"session-uuid", "abc-def"}})})
                .value(),
            bytes);
  // Only header names ignore case. The session value is used as it stands, so "ABC-DEF" does not
  // open what "abc-def" sealed.
  EXPECT_EQ(chat_crypto_decrypt_attachment(
                {*sealed, header_lookup({{"chat-key", key}, {"session-uuid", "ABC-DEF"}})})
                .error(),
            no_code("Stream pull failed"));

  // An empty body differs from no body: it is sealed to the 41 extra bytes alone and opens to
  // nothing.
  const std::vector<std::uint8_t> empty;
  auto sealed_empty = chat_crypto_encrypt_attachment(
      {std::span<const std::uint8_t>(empty), header_lookup({{"chat-key", key}, {"session-uuid", "s"}})});
  ASSERT_TRUE(sealed_empty);
  EXPECT_EQ(sealed_empty->size(), 41u);
  EXPECT_TRUE(chat_crypto_decrypt_attachment(
                  {*sealed_empty, header_lookup({{"chat-key", key}, {"session-uuid", "s"}})})
                  .value()
                  .empty());
}

TEST(CryptoCommands, AttachmentRequestsAreCheckedInOrder) {
  const auto key = chat_crypto_generate_key();
  const std::vector<std::uint8_t> bytes = {1};
  const auto invalid = [](std::string message) {
    return CommandError{std::move(message), "invalid_args"};
  };
  struct Case {
    // A view only, so the bytes vector above has to outlive the table.
    std::optional<std::span<const std::uint8_t>> body;
    std::vector<std::pair<std::string, std::string>> headers;
    CommandError failure;
  };
  // The second row lacks both headers and must name chat-key, which is checked first. The byte
  // 0x7F lies just above the allowed range, and the newline after the key just outside it, so both
  // count as missing. An empty key is a present header, so it passes the request check and fails
  // in the library, without a name; the same goes for "AA=", whose padding is incomplete.
  const Case cases[] = {
      {std::nullopt, {{"chat-key", key}, {"session-uuid", "s"}}, invalid("Expected attachment bytes")},
      {bytes, {}, invalid("Missing chat-key header")},
      {bytes, {{"chat-key", key}}, invalid("Missing session-uuid header")},
      {bytes, {{"session-uuid", "s"}}, invalid("Missing chat-key header")},
      {bytes, {{"chat-key", key}, {"session-uuid", "s\x7f"}}, invalid("Missing session-uuid header")},
      {bytes, {{"chat-key", key + "\n"}, {"session-uuid", "s"}}, invalid("Missing chat-key header")},
      {bytes, {{"chat-key", ""}, {"session-uuid", "s"}}, no_code("Invalid key: the key is empty")},
      {bytes, {{"chat-key", "AA="}, {"session-uuid", "s"}}, no_code("Invalid padding")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat_crypto_encrypt_attachment({c.body, header_lookup(c.headers)}).error(), c.failure)
        << c.failure.message;
  }
  // A tab is allowed in a header value; it is part of the salt.
  EXPECT_TRUE(chat_crypto_encrypt_attachment(
      {bytes, header_lookup({{"chat-key", key}, {"session-uuid", "a\tb"}})}));
  // Decryption goes through the same request check, so one case is enough to show that it refuses
  // a missing body before looking at the headers.
  EXPECT_EQ(chat_crypto_decrypt_attachment({std::nullopt, header_lookup({})}).error(),
            invalid("Expected attachment bytes"));
}

}  // namespace
}  // namespace avno::desktop::chat_db
