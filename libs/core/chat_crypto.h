// The sealing forms of encryption at rest (see blob_format.h for the byte layouts): blobs for the
// chat database, "enc:v1:" fields, base64 payloads and per-session attachment sealing. Start here;
// crypto.h holds the primitive underneath.
//
// Stateless: callable from any number of threads at once. Every key copy, decoded key and derived
// attachment key is wiped before returning, on success and on failure. Nothing is logged; callers
// choose the error code.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/core/base64.h"
#include "libs/core/crypto.h"
#include "libs/core/utf8.h"

namespace avno::core {

struct ChatCryptoError {
  enum class Code {
    InvalidBlobLength,      // "invalid blob length: expected at least {} bytes, got {}"
    InvalidEncryptedField,  // "invalid encrypted field format"
    Crypto,                 // the CryptoError's text
    Base64,                 // the decoder's text
    Utf8,                   // the UTF-8 fault's text
  };
  struct BlobLength {
    std::size_t minimum;
    std::size_t actual;
    bool operator==(const BlobLength&) const = default;
  };
  Code code;
  std::variant<std::monostate, BlobLength, CryptoError, Base64Error, Utf8Error> detail;

  static ChatCryptoError invalid_blob_length(std::size_t minimum, std::size_t actual);
  static ChatCryptoError invalid_encrypted_field();
  static ChatCryptoError crypto(CryptoError error);
  static ChatCryptoError base64(Base64Error error);
  static ChatCryptoError utf8(Utf8Error error);

  std::string text() const;
  bool operator==(const ChatCryptoError&) const = default;
};

template <typename T>
using ChatCryptoResult = std::expected<T, ChatCryptoError>;

// Blob of `plaintext` under the 32-byte `key` (InvalidKeyLength inside Crypto otherwise).
ChatCryptoResult<std::vector<std::uint8_t>> encrypt_blob(std::span<const std::uint8_t> plaintext,
                                                         std::span<const std::uint8_t> key);

// Plaintext of `blob`. Checks in order: length below 24 (InvalidBlobLength {24, n}), key length,
// then opening (Crypto; 24 to 40 bytes give CiphertextTooShort {17, n - 24}).
ChatCryptoResult<std::vector<std::uint8_t>> decrypt_blob(std::span<const std::uint8_t> blob,
                                                         std::span<const std::uint8_t> key);

// `decrypt_blob`, then the plaintext as UTF-8 text (Utf8 otherwise).
ChatCryptoResult<std::string> decrypt_blob_text(std::span<const std::uint8_t> blob,
                                                std::span<const std::uint8_t> key);

// The field form "enc:v1:{sealed}:{header}" of `text` under the 32-byte `key`.
ChatCryptoResult<std::string> encrypt_field(std::string_view text,
                                            std::span<const std::uint8_t> key);

// The text of a field. Checks in order: exactly four ":"-parts "enc", "v1", sealed, header
// (InvalidEncryptedField); base64 of the sealed part, then the header (Base64); a header other
// than 24 bytes (InvalidEncryptedField); key length (Crypto); opening (Crypto); UTF-8 (Utf8).
ChatCryptoResult<std::string> decrypt_field(std::string_view field,
                                            std::span<const std::uint8_t> key);

// As above with the key given as base64 (Base64 when it does not decode).
ChatCryptoResult<std::string> encrypt_field_b64_key(std::string_view text, std::string_view key_b64);
ChatCryptoResult<std::string> decrypt_field_b64_key(std::string_view field,
                                                    std::string_view key_b64);

// The payload form: the sealed message and the header, each as base64.
struct EncryptedPayload {
  std::string encrypted_data_b64;
  std::string header_b64;
};

// Checks: key base64 (Base64), key length 32 (Crypto); then seals.
ChatCryptoResult<EncryptedPayload> encrypt_payload(std::string_view text, std::string_view key_b64);

// Checks in order: sealed base64, header base64 (Base64); header length 24 (InvalidHeaderLength
// inside Crypto); key base64; key length 32; opening; UTF-8.
ChatCryptoResult<std::string> decrypt_payload(std::string_view encrypted_data_b64,
                                              std::string_view header_b64,
                                              std::string_view key_b64);

// HKDF-SHA-256 of the decoded chat key (any length) with the session identifier's bytes, exactly
// as given, as salt and kAttachmentKeyLabel as info: 32 bytes, wiped when the result ends.
ChatCryptoResult<SecretArray<kDerivedKeyLength>> derive_attachment_key(
    std::string_view chat_key_b64, std::string_view session_id);

// Blob of `bytes` under the session's attachment key. An empty chat key is refused (Crypto
// wrapping EmptyKey): it would seal under a key made only of public values.
ChatCryptoResult<std::vector<std::uint8_t>> encrypt_attachment(std::span<const std::uint8_t> bytes,
                                                               std::string_view chat_key_b64,
                                                               std::string_view session_id);

// The bytes of an attachment blob. Any decoded chat key length is accepted, so that attachments
// sealed by earlier builds stay readable.
ChatCryptoResult<std::vector<std::uint8_t>> decrypt_attachment(std::span<const std::uint8_t> blob,
                                                               std::string_view chat_key_b64,
                                                               std::string_view session_id);

// The base64 text (44 characters) of 32 fresh random bytes.
std::string chat_crypto_generate_key();

}  // namespace avno::core
