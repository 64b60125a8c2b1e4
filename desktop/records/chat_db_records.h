#pragma once
// The inputs of the chat-store and chat-encryption commands (each the argument "input") and
// the encrypted-payload answer. All records are open: unknown keys are skipped. Key texts are
// `SecretText`, and the records holding them are taken as `Confidential<…>` arguments, so no
// refusal echoes a key. What the values mean and which the store refuses is the store's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assistant/records/source_records.h"
#include "desktop/records/secret_text.h"
#include "libs/json/schema.h"

namespace avno::desktop {

// `chat_db_open`: the store key and earlier keys to try on a store of the legacy layout.
struct ChatDbOpenInput {
  SecretText key_b64;
  std::vector<SecretText> recovery_keys_b64;
};

// `chat_db_upsert_session`; times in microseconds since the Unix epoch.
struct ChatSessionUpsertInput {
  std::string session_uuid;
  std::string title;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// One attachment of a message; "name" is the name as the front end keeps it (already encrypted).
struct ChatAttachmentInput {
  std::string id;
  std::string kind;
  std::int64_t size = 0;
  std::string name;
};

// `chat_db_insert_message`: the store gives the message its id and creation time.
struct ChatMessageInsertInput {
  std::string session_uuid;
  std::string sender;
  std::string text;
  std::optional<std::string> parent_message_uuid;
  std::optional<std::vector<ChatAttachmentInput>> attachments;
  std::optional<std::vector<records::GroundedSourceDto>> sources;
};

// `chat_db_insert_message_with_uuid`: the front end gives id and creation time.
struct ChatMessageUpsertInput {
  std::string message_uuid;
  std::string session_uuid;
  std::optional<std::string> parent_message_uuid;
  std::string sender;
  std::string text;
  std::int64_t created_at = 0;
  std::optional<std::vector<ChatAttachmentInput>> attachments;
};

// `chat_crypto_encrypt_field` / `chat_crypto_decrypt_field`.
struct FieldInput {
  std::string value;
  SecretText key_b64;
};

// `chat_crypto_encrypt_payload`: the members of `FieldInput` under its own name.
struct PayloadEncryptInput {
  std::string value;
  SecretText key_b64;
};

// `chat_crypto_decrypt_payload`; in the array form the key is the last element.
struct PayloadDecryptInput {
  std::string encrypted_data_b64;
  std::string header_b64;
  SecretText key_b64;
};

// The answer of `chat_crypto_encrypt_payload`: standard Base64 of the ciphertext and of the
// 24-byte stream header.
struct EncryptedPayloadDto {
  std::string encrypted_data;
  std::string header;
};

// The answer of `chat_db_compress_attachment_image_file`: "[0,255,7]" for the bytes 0, 255, 7.
std::string byte_array_answer(std::span<const std::uint8_t> bytes);

const json::RecordSchema& json_schema(json::Tag<ChatDbOpenInput>);
const json::RecordSchema& json_schema(json::Tag<ChatSessionUpsertInput>);
const json::RecordSchema& json_schema(json::Tag<ChatAttachmentInput>);
const json::RecordSchema& json_schema(json::Tag<ChatMessageInsertInput>);
const json::RecordSchema& json_schema(json::Tag<ChatMessageUpsertInput>);
const json::RecordSchema& json_schema(json::Tag<FieldInput>);
const json::RecordSchema& json_schema(json::Tag<PayloadEncryptInput>);
const json::RecordSchema& json_schema(json::Tag<PayloadDecryptInput>);
const json::RecordSchema& json_schema(json::Tag<EncryptedPayloadDto>);

}  // namespace avno::desktop
