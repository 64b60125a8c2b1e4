/*
 * Seals and opens data in blob, field, payload and attachment form, all on top of the same stream
 * primitives. Sealing checks the key length and then frames the header and sealed message for the
 * form; opening takes that framing apart and ends in open_parts, with as_text added where the
 * result is text. Attachments go through the blob form under a key derived from the chat key and
 * session. Each step returns at its first failure, wrapped in a ChatCryptoError, so the order of
 * the checks decides which error a caller sees. No state is kept between calls.
 */
#include "libs/core/chat_crypto.h"

#include <fmt/format.h>

#include "libs/core/hkdf.h"

namespace avno::core {
namespace {

using Code = ChatCryptoError::Code;

// Turns a span of any length into the fixed-size Key that the stream calls take. Raw, decoded and
// derived keys all pass through here before sealing or opening, so this is where a wrong length is
// refused, with the expected and actual sizes in the error.
std::expected<Key, ChatCryptoError> key_of(std::span<const std::uint8_t> key) {
  if (key.size() != kKeyLength)
    return std::unexpected(ChatCryptoError::crypto(
        CryptoError{CryptoError::Code::InvalidKeyLength, kKeyLength, key.size()}));
  return Key(key.data(), kKeyLength);
}

// The common end of each opening path. The header's length is part of its type, so callers must
// have checked it before they can form the argument; the key length is checked here, before the
// sealed bytes are looked at.
ChatCryptoResult<std::vector<std::uint8_t>> open_parts(std::span<const std::uint8_t> sealed,
                                                       std::span<const std::uint8_t, kHeaderLength> header,
                                                       std::span<const std::uint8_t> key) {
  auto checked = key_of(key);
  if (!checked) return std::unexpected(checked.error());
  auto plain = stream_open(sealed, header, *checked);
  if (!plain) return std::unexpected(ChatCryptoError::crypto(plain.error()));
  // The move hands the buffer over to the result, whose error type differs from that of
  // stream_open, without copying the plaintext.
  return std::move(*plain);
}

// Takes the whole result rather than the bytes, so a failed opening passes through unchanged and
// callers can wrap the call directly. UTF-8 is checked only on bytes that were opened
// successfully.
ChatCryptoResult<std::string> as_text(ChatCryptoResult<std::vector<std::uint8_t>> bytes) {
  if (!bytes) return std::unexpected(bytes.error());
  auto text = utf8_text(*bytes);
  if (!text) return std::unexpected(ChatCryptoError::utf8(text.error()));
  return std::move(*text);
}

// Decodes into a SecretBytes buffer, unlike decode below, because the bytes are key material. The
// length is not checked here: attachment keys may have any length, and the other forms leave that
// to key_of.
ChatCryptoResult<SecretBytes> decode_key(std::string_view key_b64) {
  auto key = base64_decode_secret(key_b64);
  if (!key) return std::unexpected(ChatCryptoError::base64(key.error()));
  return std::move(*key);
}

ChatCryptoResult<std::vector<std::uint8_t>> decode(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return std::unexpected(ChatCryptoError::base64(bytes.error()));
  return std::move(*bytes);
}

// The four ":"-separated parts of a field, or none when the text is not of that shape.
std::optional<std::array<std::string_view, 4>> split_field(std::string_view field) {
  // The separator is not a base64 symbol, so a well-formed field splits in one way only:
  // "enc:v1:AAA:AAAA" gives "enc", "v1", "AAA" and "AAAA".
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = field.find(kFieldSeparator, start);
    // Reached with four parts stored only when another separator followed the fourth, so even an
    // empty fifth part, as in a field with ":" added at its end, is refused. The test must come
    // before the store, which would otherwise write past the array.
    if (count == parts.size()) return std::nullopt;
    // With no separator left, end is npos and substr takes everything up to the end of the text.
    parts[count++] = field.substr(start, end == std::string_view::npos ? end : end - start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The comparison is exact, so "ENC" or "v2" is refused. The last two parts may still be empty
  // here; decoding and the header length check deal with them.
  if (count != 4 || parts[0] != "enc" || parts[1] != "v1") return std::nullopt;
  return parts;
}

}  // namespace

ChatCryptoError ChatCryptoError::invalid_blob_length(std::size_t minimum, std::size_t actual) {
  // The code and the alternative held in detail must match, because text() picks the alternative
  // by the code and std::get throws on a mismatch. These factories keep the two paired.
  return {Code::InvalidBlobLength, BlobLength{minimum, actual}};
}
ChatCryptoError ChatCryptoError::invalid_encrypted_field() { return {Code::InvalidEncryptedField, {}}; }
ChatCryptoError ChatCryptoError::crypto(CryptoError error) { return {Code::Crypto, error}; }
ChatCryptoError ChatCryptoError::base64(Base64Error error) { return {Code::Base64, error}; }
ChatCryptoError ChatCryptoError::utf8(Utf8Error error) { return {Code::Utf8, error}; }

std::string ChatCryptoError::text() const {
  switch (code) {
    case Code::InvalidBlobLength: {
      const auto& l = std::get<BlobLength>(detail);
      return fmt::format("invalid blob length: expected at least {} bytes, got {}", l.minimum,
                         l.actual);
    }
    case Code::InvalidEncryptedField: return "invalid encrypted field format";
    case Code::Crypto: return std::get<CryptoError>(detail).text();
    case Code::Base64: return std::get<Base64Error>(detail).text();
    case Code::Utf8: return std::get<Utf8Error>(detail).text();
  }
  return "invalid encrypted field format";
}

ChatCryptoResult<std::vector<std::uint8_t>> encrypt_blob(std::span<const std::uint8_t> plaintext,
                                                         std::span<const std::uint8_t> key) {
  auto checked = key_of(key);
  if (!checked) return std::unexpected(checked.error());
  auto blob = stream_seal(plaintext, *checked);
  if (!blob) return std::unexpected(ChatCryptoError::crypto(blob.error()));
  return std::move(*blob);
}

ChatCryptoResult<std::vector<std::uint8_t>> decrypt_blob(std::span<const std::uint8_t> blob,
                                                         std::span<const std::uint8_t> key) {
  // Must come before the split below, since first and subspan need at least 24 bytes. A blob of
  // exactly 24 bytes passes and leaves an empty sealed part for open_parts to refuse.
  if (blob.size() < kHeaderLength)
    return std::unexpected(ChatCryptoError::invalid_blob_length(kHeaderLength, blob.size()));
  return open_parts(blob.subspan(kHeaderLength), blob.first<kHeaderLength>(), key);
}

ChatCryptoResult<std::string> decrypt_blob_text(std::span<const std::uint8_t> blob,
                                                std::span<const std::uint8_t> key) {
  return as_text(decrypt_blob(blob, key));
}

ChatCryptoResult<std::string> encrypt_field(std::string_view text,
                                            std::span<const std::uint8_t> key) {
  auto checked = key_of(key);
  if (!checked) return std::unexpected(checked.error());
  auto parts = stream_seal_parts(text_bytes(text), *checked);
  if (!parts) return std::unexpected(ChatCryptoError::crypto(parts.error()));
  // The sealed message comes first and the header second, the reverse of a blob, where the header
  // leads. decrypt_field reads the parts in this order.
  return fmt::format("{}{}{}{}", kFieldPrefix, base64_encode(parts->sealed), kFieldSeparator,
                     base64_encode(parts->header));
}

ChatCryptoResult<std::string> decrypt_field(std::string_view field,
                                            std::span<const std::uint8_t> key) {
  const auto parts = split_field(field);
  if (!parts) return std::unexpected(ChatCryptoError::invalid_encrypted_field());
  auto sealed = decode((*parts)[2]);
  if (!sealed) return std::unexpected(sealed.error());
  auto header = decode((*parts)[3]);
  if (!header) return std::unexpected(header.error());
  // A wrong header length counts as a malformed field here, whereas decrypt_payload reports it as
  // InvalidHeaderLength. The check also makes the fixed-size view below valid.
  if (header->size() != kHeaderLength)
    return std::unexpected(ChatCryptoError::invalid_encrypted_field());
  // The view points into header, which stays alive until the call returns.
  return as_text(open_parts(*sealed, std::span(*header).first<kHeaderLength>(), key));
}

ChatCryptoResult<std::string> encrypt_field_b64_key(std::string_view text,
                                                    std::string_view key_b64) {
  auto key = decode_key(key_b64);
  if (!key) return std::unexpected(key.error());
  return encrypt_field(text, key->span());
}

ChatCryptoResult<std::string> decrypt_field_b64_key(std::string_view field,
                                                    std::string_view key_b64) {
  // The key is decoded before the field is looked at, so a bad key hides a malformed field.
  auto key = decode_key(key_b64);
  if (!key) return std::unexpected(key.error());
  return decrypt_field(field, key->span());
}

ChatCryptoResult<EncryptedPayload> encrypt_payload(std::string_view text,
                                                   std::string_view key_b64) {
  auto key = decode_key(key_b64);
  if (!key) return std::unexpected(key.error());
  auto checked = key_of(key->span());
  if (!checked) return std::unexpected(checked.error());
  auto parts = stream_seal_parts(text_bytes(text), *checked);
  if (!parts) return std::unexpected(ChatCryptoError::crypto(parts.error()));
  return EncryptedPayload{base64_encode(parts->sealed), base64_encode(parts->header)};
}

ChatCryptoResult<std::string> decrypt_payload(std::string_view encrypted_data_b64,
                                              std::string_view header_b64,
                                              std::string_view key_b64) {
  auto sealed = decode(encrypted_data_b64);
  if (!sealed) return std::unexpected(sealed.error());
  auto header = decode(header_b64);
  if (!header) return std::unexpected(header.error());
  if (header->size() != kHeaderLength)
    return std::unexpected(ChatCryptoError::crypto(
        CryptoError{CryptoError::Code::InvalidHeaderLength, kHeaderLength, header->size()}));
  // The key comes last, after both data parts, the opposite of decrypt_field_b64_key. When several
  // arguments are bad, the error names the sealed data first, then the header, then the key.
  auto key = decode_key(key_b64);
  if (!key) return std::unexpected(key.error());
  return as_text(open_parts(*sealed, std::span(*header).first<kHeaderLength>(), key->span()));
}

ChatCryptoResult<SecretArray<kDerivedKeyLength>> derive_attachment_key(
    std::string_view chat_key_b64, std::string_view session_id) {
  auto ikm = decode_key(chat_key_b64);
  if (!ikm) return std::unexpected(ikm.error());
  SecretArray<kDerivedKeyLength> key;
  // The session text is the salt and is used byte for byte, so a change of letter case alone gives
  // another key and existing attachments no longer open.
  if (!hkdf_sha256(text_bytes(session_id), ikm->span(), text_bytes(kAttachmentKeyLabel), key.span()))
    return std::unexpected(
        ChatCryptoError::crypto(CryptoError{CryptoError::Code::KeyDerivationFailed}));
  return key;
}

ChatCryptoResult<std::vector<std::uint8_t>> encrypt_attachment(std::span<const std::uint8_t> bytes,
                                                               std::string_view chat_key_b64,
                                                               std::string_view session_id) {
  {
    // The key is decoded here only to see whether it is empty, and the inner scope ends that copy
    // before derive_attachment_key decodes the text again. The test sits here and not in the
    // derivation because decrypt_attachment shares the derivation and accepts an empty key.
    auto ikm = decode_key(chat_key_b64);
    if (!ikm) return std::unexpected(ikm.error());
    if (ikm->empty())
      return std::unexpected(ChatCryptoError::crypto(CryptoError{CryptoError::Code::EmptyKey}));
  }
  auto key = derive_attachment_key(chat_key_b64, session_id);
  if (!key) return std::unexpected(key.error());
  // The derived key always has 32 bytes, so the key length check inside encrypt_blob passes
  // whatever the length of the chat key.
  return encrypt_blob(bytes, key->span());
}

ChatCryptoResult<std::vector<std::uint8_t>> decrypt_attachment(std::span<const std::uint8_t> blob,
                                                               std::string_view chat_key_b64,
                                                               std::string_view session_id) {
  auto key = derive_attachment_key(chat_key_b64, session_id);
  if (!key) return std::unexpected(key.error());
  return decrypt_blob(blob, key->span());
}

std::string chat_crypto_generate_key() {
  const auto key = random_key_bytes();
  // 32 bytes make ten full groups and two bytes over, so 40 symbols plus a last group of four with
  // one pad: 44 characters.
  return base64_encode(key.span());
}

}  // namespace avno::core
