/*
 * Ties the chat-store and chat-encryption records to their JSON keys through one json_schema
 * overload per type, picked by the Tag argument. The shared JSON code takes record names, members
 * and order from these schemas, so no record needs reading or writing code of its own. The field
 * order is part of the format, since the array form is matched by position. Byte lists bypass the
 * schemas and go straight to a Writer.
 */
#include "desktop/records/chat_db_records.h"

namespace avno::desktop {

using json::field;

const json::RecordSchema& json_schema(json::Tag<ChatDbOpenInput>) {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // returned reference.
  static const json::RecordSchema schema{
      .name = "ChatDbOpenInput",
      .fields = {field<&ChatDbOpenInput::key_b64>("keyB64"),
                 field<&ChatDbOpenInput::recovery_keys_b64>("recoveryKeysB64")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ChatSessionUpsertInput>) {
  using R = ChatSessionUpsertInput;
  static const json::RecordSchema schema{
      .name = "ChatSessionUpsertInput",
      .fields = {field<&R::session_uuid>("sessionUuid"), field<&R::title>("title"),
                 field<&R::created_at>("createdAt"), field<&R::updated_at>("updatedAt")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ChatAttachmentInput>) {
  using R = ChatAttachmentInput;
  static const json::RecordSchema schema{
      .name = "ChatAttachmentInput",
      .fields = {field<&R::id>("id"), field<&R::kind>("kind"), field<&R::size>("size"), field<&R::name>("name")}};
  return schema;
}

// In the array form the three optional members still take a place, so
// ["s","self","t",null,null,null] is read and ["s","self","t"] is refused for its length.
const json::RecordSchema& json_schema(json::Tag<ChatMessageInsertInput>) {
  using R = ChatMessageInsertInput;
  static const json::RecordSchema schema{
      .name = "ChatMessageInsertInput",
      .fields = {field<&R::session_uuid>("sessionUuid"), field<&R::sender>("sender"), field<&R::text>("text"),
                 field<&R::parent_message_uuid>("parentMessageUuid"), field<&R::attachments>("attachments"),
                 field<&R::sources>("sources")}};
  return schema;
}

// The order differs from ChatMessageInsertInput: the message id comes first and the parent id
// before the sender, so arrays for the two records are not interchangeable.
const json::RecordSchema& json_schema(json::Tag<ChatMessageUpsertInput>) {
  using R = ChatMessageUpsertInput;
  static const json::RecordSchema schema{
      .name = "ChatMessageUpsertInput",
      .fields = {field<&R::message_uuid>("messageUuid"), field<&R::session_uuid>("sessionUuid"),
                 field<&R::parent_message_uuid>("parentMessageUuid"), field<&R::sender>("sender"),
                 field<&R::text>("text"), field<&R::created_at>("createdAt"),
                 field<&R::attachments>("attachments")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<FieldInput>) {
  static const json::RecordSchema schema{
      .name = "FieldInput", .fields = {field<&FieldInput::value>("value"), field<&FieldInput::key_b64>("keyB64")}};
  return schema;
}

// Kept as a schema of its own so that a refusal reads "expected struct PayloadEncryptInput" rather
// than naming FieldInput.
const json::RecordSchema& json_schema(json::Tag<PayloadEncryptInput>) {
  static const json::RecordSchema schema{
      .name = "PayloadEncryptInput",
      .fields = {field<&PayloadEncryptInput::value>("value"), field<&PayloadEncryptInput::key_b64>("keyB64")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<PayloadDecryptInput>) {
  using R = PayloadDecryptInput;
  static const json::RecordSchema schema{
      .name = "PayloadDecryptInput",
      .fields = {field<&R::encrypted_data_b64>("encryptedDataB64"), field<&R::header_b64>("headerB64"),
                 field<&R::key_b64>("keyB64")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<EncryptedPayloadDto>) {
  static const json::RecordSchema schema{
      .name = "EncryptedPayloadDto",
      .fields = {field<&EncryptedPayloadDto::encrypted_data>("encryptedData"),
                 field<&EncryptedPayloadDto::header>("header")}};
  return schema;
}

std::string byte_array_answer(std::span<const std::uint8_t> bytes) {
  json::Writer w;
  w.begin_array();
  // Each byte goes out as a number, so 255 becomes three digits rather than a character; an empty
  // span leaves just "[]".
  for (std::uint8_t b : bytes) w.unsigned_integer(b);
  w.end_array();
  return w.take();
}

}  // namespace avno::desktop
