/*
 * Maps the chat records to JSON through one schema per type, which json::to_text and
 * json::from_text use for writing and reading. Each schema is a function-local static: it is built
 * on the first call, with initialisation guarded by the language, and later calls return the same
 * object. StoredAttachment is read back from stored text, so its names and their order are a
 * storage format; the views use camelCase names.
 */
#include "assistant/records/chat_records.h"

namespace avno::records {

using json::field;

// Gives the same spellings as the enum schema below; the two must be changed together.
std::string_view attachment_kind_name(AttachmentKind kind) {
  return kind == AttachmentKind::Image ? "image" : "document";
}

std::string write_stored_attachments(const std::vector<StoredAttachment>& attachments) {
  return json::to_text(attachments);
}

json::Result<std::vector<StoredAttachment>> parse_stored_attachments(std::string_view text) {
  return json::from_text<std::vector<StoredAttachment>>(text);
}

// The names stand in the order of the enumerators, Image then Document.
const json::EnumSchema& json_schema(json::Tag<AttachmentKind>) {
  static const json::EnumSchema schema = json::enumeration("AttachmentKind", {"image", "document"});
  return schema;
}

// The field order is the order of the written keys and also the positions of the array form: id,
// kind, size, encrypted_name. Reordering would change how stored arrays are read.
const json::RecordSchema& json_schema(json::Tag<StoredAttachment>) {
  using R = StoredAttachment;
  static const json::RecordSchema schema{
      .name = "StoredAttachment",
      .fields = {field<&R::id>("id"), field<&R::kind>("kind"), field<&R::size>("size"),
                 field<&R::encrypted_name>("encrypted_name")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ChatSessionDto>) {
  using R = ChatSessionDto;
  static const json::RecordSchema schema{
      .name = "ChatSessionDto",
      .fields = {field<&R::session_uuid>("sessionUuid"), field<&R::title>("title"),
                 field<&R::created_at>("createdAt"), field<&R::updated_at>("updatedAt")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ChatSessionPreviewDto>) {
  using R = ChatSessionPreviewDto;
  static const json::RecordSchema schema{
      .name = "ChatSessionPreviewDto",
      .fields = {field<&R::session_uuid>("sessionUuid"), field<&R::title>("title"),
                 field<&R::created_at>("createdAt"), field<&R::updated_at>("updatedAt"),
                 field<&R::last_message_preview>("lastMessagePreview")}};
  return schema;
}

// Unlike in StoredAttachment, the kind is a plain string here and the last key is "name".
const json::RecordSchema& json_schema(json::Tag<ChatAttachmentDto>) {
  using R = ChatAttachmentDto;
  static const json::RecordSchema schema{
      .name = "ChatAttachmentDto",
      .fields = {field<&R::id>("id"), field<&R::kind>("kind"), field<&R::size>("size"), field<&R::name>("name")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ChatMessageDto>) {
  using R = ChatMessageDto;
  static const json::RecordSchema schema{
      .name = "ChatMessageDto",
      .fields = {field<&R::message_uuid>("messageUuid"), field<&R::session_uuid>("sessionUuid"),
                 field<&R::parent_message_uuid>("parentMessageUuid"), field<&R::sender>("sender"),
                 field<&R::text>("text"), field<&R::created_at>("createdAt"),
                 field<&R::attachments>("attachments"), field<&R::sources>("sources")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<FinishReplyDto>) {
  using R = FinishReplyDto;
  static const json::RecordSchema schema{
      .name = "FinishReplyDto", .fields = {field<&R::message>("message"), field<&R::tool_turn>("toolTurn")}};
  return schema;
}

}  // namespace avno::records
