#pragma once
// The chat views answered to the front end (camelCase, written only) and the stored attachment
// record kept in a message's attachments column (snake_case, written and read back).
//
// - `ChatSessionDto`, `ChatSessionPreviewDto`, `ChatMessageDto`, `ChatAttachmentDto`: the
//   session, list-item, message and attachment views.
// - `FinishReplyDto`: a saved reply with its tool-turn view.
// - `StoredAttachment` with `AttachmentKind`: one attachment as the store keeps it; its name is
//   still in the store's field-encryption form.
// Values only; reentrant.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records/source_records.h"
#include "assistant/records/todo_records.h"
#include "libs/json/schema.h"

namespace avno::records {

// Written "image" or "document"; read from those names or from {"image": null}.
enum class AttachmentKind { Image, Document };

// "image" or "document".
std::string_view attachment_kind_name(AttachmentKind kind);

struct StoredAttachment {
  std::string id;
  AttachmentKind kind = AttachmentKind::Document;
  std::int64_t size = 0;
  std::string encrypted_name;
  friend bool operator==(const StoredAttachment&, const StoredAttachment&) = default;
};

// The compact array "[{...},{...}]". The store writes nothing at all for an empty list, so
// callers check for emptiness first; this writes "[]" for one.
std::string write_stored_attachments(const std::vector<StoredAttachment>& attachments);
// The whole text must be one JSON array of records (white space around it allowed); the first
// bad element fails the whole read ("missing field", "duplicate field", "unknown variant", ...).
json::Result<std::vector<StoredAttachment>> parse_stored_attachments(std::string_view text);

struct ChatSessionDto {
  std::string session_uuid;
  std::string title;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const ChatSessionDto&, const ChatSessionDto&) = default;
};

struct ChatSessionPreviewDto {
  std::string session_uuid;
  std::string title;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> last_message_preview;  // null when the session has no message
};

// "name" is the stored encrypted name, passed on unchanged.
struct ChatAttachmentDto {
  std::string id;
  std::string kind;
  std::int64_t size = 0;
  std::string name;
};

struct ChatMessageDto {
  std::string message_uuid;
  std::string session_uuid;
  std::optional<std::string> parent_message_uuid;
  std::string sender;  // "self" or "assistant"
  std::string text;    // an answer's text without its grounded-sources block
  std::int64_t created_at = 0;
  std::vector<ChatAttachmentDto> attachments;
  std::vector<GroundedSourceDto> sources;
};

// The answer of `chat_db_finish_reply`: the saved answer and the to-do actions it offers (null
// when it offers none).
struct FinishReplyDto {
  ChatMessageDto message;
  std::optional<ToolTurnView> tool_turn;
};

const json::EnumSchema& json_schema(json::Tag<AttachmentKind>);
const json::RecordSchema& json_schema(json::Tag<StoredAttachment>);
const json::RecordSchema& json_schema(json::Tag<ChatSessionDto>);
const json::RecordSchema& json_schema(json::Tag<ChatSessionPreviewDto>);
const json::RecordSchema& json_schema(json::Tag<ChatAttachmentDto>);
const json::RecordSchema& json_schema(json::Tag<ChatMessageDto>);
const json::RecordSchema& json_schema(json::Tag<FinishReplyDto>);

}  // namespace avno::records
