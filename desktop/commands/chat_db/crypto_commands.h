// The bodies of the front end's seven crypto commands: key generation and the field, payload and
// attachment forms of libs/core/chat_crypto.h. Each is a plain function over decoded inputs, so
// that the command table can wire it in one line; the table decodes the "input" record, answers
// a string result as a JSON string, `PayloadEncryptOutput` as {"encryptedData", "header"} (in
// that order) and attachment results as raw bytes.
//
// Stateless: no key is kept between calls, nothing is logged, callable from any thread. Failures
// of the sealing forms carry their text and no name; the attachment commands' own refusals carry
// the name "invalid_args".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/records/chat_db_records.h"
#include "desktop/records/command_error.h"

namespace avno::desktop::chat_db {

// What a failed crypto command answers: the message and the code ("name"), which is none for
// every failure of the sealing forms.

template <typename T>
using CryptoCommandResult = std::expected<T, CommandError>;

// The inputs and the payload answer are the command records (key texts wiped when dropped).
using PayloadEncryptOutput = EncryptedPayloadDto;

// Answers a request header's value by name; names match without regard to case.
using HeaderLookup = std::function<std::optional<std::string>(std::string_view name)>;

// A raw-body request of the attachment commands. `body` is none when the front end sent a JSON
// argument object instead of bytes.
struct AttachmentRequest {
  std::optional<std::span<const std::uint8_t>> body;
  HeaderLookup header;
};

// A HeaderLookup over a list of (name, value) pairs, matching names without regard to ASCII case.
HeaderLookup header_lookup(std::vector<std::pair<std::string, std::string>> headers);

// chat_crypto_generate_key: base64 (44 characters) of 32 fresh random bytes.
std::string chat_crypto_generate_key();

// chat_crypto_encrypt_field: the field form ("enc:v1:...") of `input.value`.
CryptoCommandResult<std::string> chat_crypto_encrypt_field(const FieldInput& input);

// chat_crypto_decrypt_field: the text of the field form in `input.value`.
CryptoCommandResult<std::string> chat_crypto_decrypt_field(const FieldInput& input);

// chat_crypto_encrypt_payload: the sealed message and header as base64.
CryptoCommandResult<PayloadEncryptOutput> chat_crypto_encrypt_payload(
    const PayloadEncryptInput& input);

// chat_crypto_decrypt_payload: the plain text.
CryptoCommandResult<std::string> chat_crypto_decrypt_payload(const PayloadDecryptInput& input);

// chat_crypto_encrypt_attachment: the attachment form of the body, under headers "chat-key" and
// "session-uuid". Refusals, in order: no raw body ("Expected attachment bytes"), then a missing
// or unprintable "chat-key", then "session-uuid" ("Missing {} header"), all named "invalid_args".
CryptoCommandResult<std::vector<std::uint8_t>> chat_crypto_encrypt_attachment(
    const AttachmentRequest& request);

// chat_crypto_decrypt_attachment: the plain bytes of an attachment-form body; same refusals.
CryptoCommandResult<std::vector<std::uint8_t>> chat_crypto_decrypt_attachment(
    const AttachmentRequest& request);

}  // namespace avno::desktop::chat_db
