/*
 * Checks each sealed form by round trip, by exact size and by the message of each refusal. Sealed
 * output differs from call to call, so the tests compare sizes and opened content, never fixed
 * ciphertext. Many refusal cases are wrong in more than one way at once, and the expected message
 * then shows which check runs first. Attachment key derivation is compared with a second HKDF
 * implementation.
 */
#include "libs/core/chat_crypto.h"

#include <gtest/gtest.h>

#include "libs/core/hex_text.h"
#include "libs/core/reference_hkdf.h"

namespace avno::core {
namespace {

using testing::bytes_of;

// Keys of one repeated byte: a different fill gives a wrong key of the right length, and a
// different length gives one that key_of refuses.
std::vector<std::uint8_t> key_bytes(std::uint8_t fill, std::size_t length = 32) {
  return std::vector<std::uint8_t>(length, fill);
}

std::string key_b64(std::uint8_t fill, std::size_t length = 32) {
  return base64_encode(key_bytes(fill, length));
}

// Gives a marker instead of failing on success, so a case that wrongly succeeds shows up as a
// plain text mismatch.
template <typename T>
std::string error_text(const ChatCryptoResult<T>& result) {
  return result ? std::string("<no error>") : result.error().text();
}

TEST(Blob, EmptyPlaintextGives41BytesAndOpens) {
  const auto key = key_bytes(7);
  auto blob = encrypt_blob({}, key);
  ASSERT_TRUE(blob);
  // 24 bytes of header and 17 of overhead around no plaintext.
  EXPECT_EQ(blob->size(), 41u);
  EXPECT_TRUE(decrypt_blob(*blob, key).value().empty());
}

TEST(Blob, RefusesInOrderLengthKeyThenAuthentication) {
  const auto key = key_bytes(7);
  auto blob = encrypt_blob(bytes_of("a"), key).value();
  auto flipped = encrypt_blob({}, key).value();
  // In this 41-byte blob the header fills bytes 0 to 23, the encrypted tag is byte 24 and the MAC
  // runs from 25 to 40, so this flips one bit of the MAC.
  flipped[30] ^= 0x40;
  struct Case {
    std::vector<std::uint8_t> blob;
    std::vector<std::uint8_t> key;
    std::string_view message;
  };
  // The first case has a short blob and a short key, and the blob length wins. The second is long
  // enough to split, so the key is refused before the 16 sealed bytes are found too short, which
  // the third case shows with a good key. A changed blob and a wrong key give the same message.
  const Case cases[] = {
      {std::vector<std::uint8_t>(23), key_bytes(7, 16),
       "invalid blob length: expected at least 24 bytes, got 23"},
      {std::vector<std::uint8_t>(40), key_bytes(7, 16), "Invalid key length: expected 32, got 16"},
      {std::vector<std::uint8_t>(40), key, "Ciphertext too short: minimum 17, got 16"},
      {flipped, key, "Stream pull failed"},
      {blob, key_bytes(8), "Stream pull failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(decrypt_blob(c.blob, c.key)), c.message);
  EXPECT_EQ(error_text(encrypt_blob({}, key_bytes(7, 31))), "Invalid key length: expected 32, got 31");
}

TEST(Blob, TextFormChecksUtf8) {
  const auto key = key_bytes(7);
  // 0xe9 opens a three-byte UTF-8 sequence, and the text ends right after it, so the fault is an
  // incomplete sequence at index 3 and not an invalid one.
  const std::uint8_t latin1[] = {'c', 'a', 'f', 0xe9};
  auto blob = encrypt_blob(latin1, key).value();
  // The same blob opens as bytes, so the failure below comes from the text check alone.
  EXPECT_TRUE(decrypt_blob(blob, key));
  EXPECT_EQ(error_text(decrypt_blob_text(blob, key)), "incomplete utf-8 byte sequence from index 3");
  EXPECT_EQ(decrypt_blob_text(encrypt_blob(bytes_of("héllo"), key).value(), key).value(), "héllo");
}

TEST(Field, RoundTripsAndHasTheDocumentedShape) {
  const auto key = key_bytes(3);
  for (std::string_view text : {"", "plain", "grüße ✓"}) {
    auto field = encrypt_field(text, key).value();
    EXPECT_TRUE(field.starts_with("enc:v1:"));
    const auto header_part = field.substr(field.rfind(':') + 1);
    // 24 header bytes are eight full groups, hence 32 characters without padding.
    EXPECT_EQ(header_part.size(), 32u);
    EXPECT_EQ(decrypt_field(field, key).value(), text);
  }
  const auto empty = encrypt_field("", key).value();
  // Prefix, sealed part, separator, header. The 17 sealed bytes of an empty text take 24
  // characters of base64, padding included.
  EXPECT_EQ(empty.size(), 7u + 24u + 1u + 32u);
  // Sealing the same text twice under one key must not give the same field.
  EXPECT_NE(encrypt_field("x", key).value(), encrypt_field("x", key).value());
}

TEST(Field, RefusesMalformedFields) {
  const auto key = key_bytes(3);
  const std::string valid = encrypt_field("secret", key).value();
  // Skips the 7 characters of the prefix and stops at the last separator, leaving the sealed part
  // alone, so that the cases below can pair a good message with a bad header.
  const std::string message_part = valid.substr(7, valid.rfind(':') - 7);
  const std::string short_header = base64_encode(std::vector<std::uint8_t>(23));
  const std::uint8_t latin1[] = {0xff};
  // encrypt_field takes its text as plain bytes and does not check it, so this field seals well
  // and fails only when it is opened as text.
  const auto not_utf8 = encrypt_field(std::string_view(reinterpret_cast<const char*>(latin1), 1), key).value();
  const std::pair<std::string, std::string_view> cases[] = {
      {"enc:v1:abc", "invalid encrypted field format"},
      {"nothing", "invalid encrypted field format"},
      {valid + ":", "invalid encrypted field format"},
      {"enc:v2" + valid.substr(6), "invalid encrypted field format"},
      {"ENC" + valid.substr(3), "invalid encrypted field format"},
      {"enc:v1:" + message_part + ":" + short_header, "invalid encrypted field format"},
      {"enc:v1:AAA:AAAA", "Invalid padding"},  // the sealed part is decoded first
      {"enc:v1:" + message_part + ":AA-A", "Invalid symbol 45, offset 2."},
      {not_utf8, "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& [field, message] : cases) EXPECT_EQ(error_text(decrypt_field(field, key)), message) << field;
  // The length error comes from a field that is otherwise valid, because the key is looked at only
  // after the field has been split and decoded.
  EXPECT_EQ(error_text(decrypt_field(valid, key_bytes(3, 31))), "Invalid key length: expected 32, got 31");
  EXPECT_EQ(error_text(decrypt_field(valid, key_bytes(4))), "Stream pull failed");
}

TEST(FieldWithBase64Key, DecodesTheKeyFirst) {
  auto field = encrypt_field_b64_key("hi", key_b64(5)).value();
  EXPECT_EQ(decrypt_field_b64_key(field, key_b64(5)).value(), "hi");
  EXPECT_EQ(error_text(encrypt_field_b64_key("hi", key_b64(5, 31))),
            "Invalid key length: expected 32, got 31");
  EXPECT_EQ(error_text(decrypt_field_b64_key(field, "AAA")), "Invalid padding");
  // Both arguments are bad, and the message is the key's: the field's shape is not examined until
  // the key has decoded.
  EXPECT_EQ(error_text(decrypt_field_b64_key("garbage", "AAA")), "Invalid padding");
}

TEST(Payload, RoundTripsAndChecksInOrder) {
  const auto key = key_b64(9);
  auto payload = encrypt_payload("über", key).value();
  EXPECT_EQ(payload.header_b64.size(), 32u);
  EXPECT_EQ(decrypt_payload(payload.encrypted_data_b64, payload.header_b64, key).value(), "über");
  const std::string header23 = base64_encode(std::vector<std::uint8_t>(23));
  struct Case {
    std::string data, header, key;
    std::string_view message;
  };
  // Each case repairs one more argument than the one before, so the reported fault moves along the
  // order of checks: sealed data, header text, header length, key text, key length, and at last
  // the opening itself.
  const Case cases[] = {
      {"A", "A", "A", "Invalid input length: 1"},
      {payload.encrypted_data_b64, "A", "A", "Invalid input length: 1"},
      {payload.encrypted_data_b64, header23, "A", "Invalid header length: expected 24, got 23"},
      {payload.encrypted_data_b64, payload.header_b64, "A", "Invalid input length: 1"},
      {payload.encrypted_data_b64, payload.header_b64, key_b64(9, 31),
       "Invalid key length: expected 32, got 31"},
      {payload.encrypted_data_b64, payload.header_b64, key_b64(1), "Stream pull failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(decrypt_payload(c.data, c.header, c.key)), c.message);
  EXPECT_EQ(error_text(encrypt_payload("x", key_b64(9, 31))), "Invalid key length: expected 32, got 31");
}

TEST(Attachment, SaltIsTheExactSessionText) {
  const auto chat_key = key_b64(2);
  // The letters in this identifier matter: without them the upper-case copy would be the same
  // text, and the refusal below would test nothing.
  const std::string session = "6f1c2a9e-1111-4a2b-8c3d-0123456789ab";
  std::string upper = session;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  auto blob = encrypt_attachment(bytes, chat_key, session).value();
  // Derivation adds nothing to the blob, so the overhead is the same 41 bytes as for a plain blob.
  EXPECT_EQ(blob.size(), 4u + 41u);
  EXPECT_EQ(decrypt_attachment(blob, chat_key, session).value(), std::vector<std::uint8_t>(bytes, bytes + 4));
  EXPECT_EQ(error_text(decrypt_attachment(blob, chat_key, upper)), "Stream pull failed");
  EXPECT_EQ(error_text(decrypt_attachment(blob, key_b64(3), session)), "Stream pull failed");
  auto empty = encrypt_attachment({}, chat_key, session).value();
  EXPECT_EQ(empty.size(), 41u);
  EXPECT_TRUE(decrypt_attachment(empty, chat_key, session).value().empty());
}

TEST(Attachment, AnyNonEmptyKeyLengthIsKeyingMaterial) {
  const std::uint8_t bytes[] = {9};
  // 31 and 64 bytes would be refused as direct keys; here they only feed the derivation, which
  // gives 32 bytes from each.
  for (std::size_t length : {1u, 16u, 31u, 64u}) {
    auto blob = encrypt_attachment(bytes, key_b64(1, length), "s");
    ASSERT_TRUE(blob) << length;
    EXPECT_TRUE(decrypt_attachment(*blob, key_b64(1, length), "s")) << length;
  }
  // The empty text is valid base64 for no bytes, so it passes the decoder and is stopped by the
  // explicit check. "AA=" does not decode and fails earlier, as a base64 error.
  EXPECT_EQ(error_text(encrypt_attachment(bytes, "", "s")), "Invalid key: the key is empty");
  EXPECT_EQ(error_text(encrypt_attachment(bytes, "AA=", "s")), "Invalid padding");
}

TEST(Attachment, DerivationMatchesHkdfOfTheParts) {
  // HKDF-SHA-256 with the session text as salt, the decoded chat key as input and the fixed
  // 21-character label as info, computed by another implementation.
  for (std::string_view session : {"s1", "s2", "3f2b8c1e-0d4a-4e6b-9c7d-2a1b0c9d8e7f", ""}) {
    const auto derived = derive_attachment_key(key_b64(2), session).value();
    // The label is written out rather than taken from kAttachmentKeyLabel, so a change to the
    // constant makes this test fail.
    const auto expected = testing::openssl_hkdf_sha256(session, key_bytes(2), "avno-attachment-key-1");
    EXPECT_EQ(testing::to_hex(std::span(derived.data(), 32)), testing::to_hex(expected)) << session;
  }
}

TEST(GenerateKey, GivesFresh44CharacterKeys) {
  const auto a = chat_crypto_generate_key(), b = chat_crypto_generate_key();
  EXPECT_EQ(a.size(), 44u);
  EXPECT_NE(a, b);
  EXPECT_EQ(base64_decode(a).value().size(), 32u);
  // Passing the key straight to a field call shows that it decodes to the 32 bytes key_of
  // requires.
  EXPECT_TRUE(encrypt_field_b64_key("ok", a));
}

}  // namespace
}  // namespace avno::core
