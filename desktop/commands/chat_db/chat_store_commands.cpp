// The session and message commands: argument checks on the task, database work on the
// blocking pool.
#include "desktop/commands/chat_db/chat_store_commands.h"

#include "desktop/commands/chat_db/chat_db_task.h"

#include "assistant/db/chat/answer_sources.h"
#include "assistant/db/chat/chat_sessions.h"
#include "assistant/db/chat/chat_views.h"
#include "libs/log/backend_log.h"
#include "shell/runtime.h"

namespace avno::desktop::chat_db {
namespace {

// An absent text is a valid answer, an empty optional, while a text that is present but does not
// parse is refused with the same error as a required identifier.
ChatDbResult<std::optional<json::Uuid>> parse_optional_id(const std::optional<std::string>& text) {
  if (!text) return std::optional<json::Uuid>{};
  auto uuid = parse_id(*text);
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  return std::optional<json::Uuid>(*uuid);
}

// The text to store for an assistant message: the grounded-sources block appended. A block
// that cannot be written is logged and the text stored without sources.
ChatDbResult<std::string> finalize_assistant_sources(const std::string& text,
                                                     const std::vector<records::GroundedSourceDto>& dtos) {
  // The count is checked before any conversion and, unlike a failure to write the block below,
  // refuses the message. Exactly `kMaxGroundedSources` entries still pass.
  if (dtos.size() > db::kMaxGroundedSources)
    return std::unexpected(CommandError::named("invalid_input", "Too many grounded sources"));
  std::vector<records::GroundedSource> sources;
  sources.reserve(dtos.size());
  for (const auto& dto : dtos) sources.push_back(records::from_dto(dto));
  auto stored = db::append_grounded_sources_block(text, sources);
  if (stored) return std::move(*stored);
  log::write_backend_log("ChatDb", "assistant source finalization failed error=" + stored.error());
  // The fallback goes through the same function with an empty list instead of returning `text`
  // directly. If this second attempt fails too, nothing is left to fall back on and the command
  // answers an error without a name.
  auto plain = db::append_grounded_sources_block(text, {});
  if (!plain) return std::unexpected(CommandError::unnamed(plain.error()));
  return std::move(*plain);
}

}  // namespace

// Folds three accepted spellings into two stored ones, so code after this call compares with
// "self" and "other" alone: "assistant" comes out as "other". The match is exact, so "Self" is
// refused.
ChatDbResult<std::string> parse_sender_input(const std::string& sender) {
  if (sender == "self") return std::string("self");
  if (sender == "other" || sender == "assistant") return std::string("other");
  return std::unexpected(CommandError::named("db_invalid_sender", "Unsupported sender: " + sender));
}

// An absent list and an empty one both give an empty vector. Entries keep their order, and a bad
// kind discards those already converted, so a message is never stored with part of its
// attachments.
ChatDbResult<std::vector<db::MessageAttachment>> stored_attachments_from_input(
    const std::optional<std::vector<ChatAttachmentInput>>& inputs) {
  std::vector<db::MessageAttachment> out;
  if (!inputs) return out;
  for (const ChatAttachmentInput& in : *inputs) {
    records::AttachmentKind kind;
    if (in.kind == "document") {
      kind = records::AttachmentKind::Document;
    } else if (in.kind == "image") {
      kind = records::AttachmentKind::Image;
    } else {
      return std::unexpected(CommandError::named("db_invalid_attachment_kind", "Unsupported attachment kind: " + in.kind));
    }
    // The values are matched by position, with the size ahead of the name.
    out.push_back({in.id, kind, in.size, in.name});
  }
  return out;
}

// The members both message inserts check, in their order: session, parent, sender, attachments.
struct MessageFields {
  json::Uuid session;
  std::optional<json::Uuid> parent;
  std::string sender;
  std::vector<db::MessageAttachment> attachments;
};

// A template because the two insert inputs are separate types that share these member names. It
// leaves `input` unchanged and does not look at the text, so callers can still move the text out
// afterwards.
template <class Input>
ChatDbResult<MessageFields> parse_message_fields(const Input& input) {
  // The first failing check decides the error: with both a malformed session identifier and the
  // sender "bot", the caller sees the UUID error and not "db_invalid_sender".
  auto session = parse_id(input.session_uuid);
  if (!session) return std::unexpected(std::move(session.error()));
  auto parent = parse_optional_id(input.parent_message_uuid);
  if (!parent) return std::unexpected(std::move(parent.error()));
  auto sender = parse_sender_input(input.sender);
  if (!sender) return std::unexpected(std::move(sender.error()));
  auto attachments = stored_attachments_from_input(input.attachments);
  if (!attachments) return std::unexpected(std::move(attachments.error()));
  return MessageFields{*session, *parent, std::move(*sender), std::move(*attachments)};
}

// With no identifier to check, failures come from the blocking work alone: no open database, a
// store error, or a closure that does not run to its end.
ChatDbResult<records::ChatSessionDto> chat_db_create_session(std::shared_ptr<ChatDbState> state, std::string title) {
  return with_open_db(std::move(state), [title](db::ChatDb& db) { return db::create_session(db, title); },
                      [](db::StoredSession& s) { return db::session_to_view(s); });
}

ChatDbResult<std::optional<records::ChatSessionDto>> chat_db_get_session(std::shared_ptr<ChatDbState> state,
                                                                         std::string session_uuid) {
  // Parsing comes before the pool is involved, so a malformed identifier gets the UUID error even
  // when no database is open.
  auto id = parse_id(session_uuid);
  if (!id) return std::unexpected(std::move(id.error()));
  return with_open_db(std::move(state), [id = *id](db::ChatDb& db) { return db::get_session(db, id); },
                      [](std::optional<db::StoredSession>& s) {
                        // A session the store does not find is a success holding an empty
                        // optional, not an error. The explicit optional type gives both branches
                        // of the conditional a common type.
                        return s ? std::optional<records::ChatSessionDto>(db::session_to_view(*s)) : std::nullopt;
                      });
}

ChatDbResult<std::vector<records::ChatSessionDto>> chat_db_list_sessions(std::shared_ptr<ChatDbState> state) {
  // `each` converts the rows on the pool thread, in the order the store returned them. Its element
  // type has to be spelled out because it cannot be deduced from the lambda.
  return with_open_db(std::move(state), [](db::ChatDb& db) { return db::list_sessions(db); },
                      each<db::StoredSession>([](const db::StoredSession& s) { return db::session_to_view(s); }));
}

ChatDbResult<std::vector<records::ChatSessionPreviewDto>> chat_db_list_sessions_with_preview(
    std::shared_ptr<ChatDbState> state) {
  return with_open_db(std::move(state), [](db::ChatDb& db) { return db::list_sessions_with_preview(db); },
                      each<db::SessionWithLastMessage>(
                          [](const db::SessionWithLastMessage& s) { return db::session_preview_to_view(s); }));
}

ChatDbResult<records::ChatSessionDto> chat_db_upsert_session(std::shared_ptr<ChatDbState> state,
                                                             ChatSessionUpsertInput input) {
  auto id = parse_id(input.session_uuid);
  if (!id) return std::unexpected(std::move(id.error()));
  // The closure owns a copy of `input`, and both timestamps are the caller's values, passed
  // through as given.
  return with_open_db(
      std::move(state),
      [id = *id, input](db::ChatDb& db) {
        return db::upsert_session(db, id, input.title, input.created_at, input.updated_at);
      },
      [](db::StoredSession& s) { return db::session_to_view(s); });
}

ChatDbResult<void> chat_db_update_session_title(std::shared_ptr<ChatDbState> state, std::string session_uuid,
                                                std::string title) {
  auto id = parse_id(session_uuid);
  if (!id) return std::unexpected(std::move(id.error()));
  // `with_open_db` hands the stored value to its view by reference, which a void result cannot
  // supply. The work therefore answers a placeholder `true`, and only success or failure is passed
  // on below.
  auto done = with_open_db(
      std::move(state),
      [id = *id, title](db::ChatDb& db) -> db::DbResult<bool> {
        if (auto renamed = db::update_session_title(db, id, title); !renamed) return std::unexpected(renamed.error());
        return true;
      },
      unchanged<bool>());
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

ChatDbResult<std::vector<std::string>> chat_db_delete_session(std::shared_ptr<ChatDbState> state,
                                                              std::string session_uuid) {
  auto id = parse_id(session_uuid);
  if (!id) return std::unexpected(std::move(id.error()));
  // The store's strings go back without conversion. The type given to `unchanged` must match the
  // store's value type, or the view does not accept it.
  return with_open_db(std::move(state), [id = *id](db::ChatDb& db) { return db::delete_session(db, id); },
                      unchanged<std::vector<std::string>>());
}

ChatDbResult<std::vector<records::ChatMessageDto>> chat_db_get_messages(std::shared_ptr<ChatDbState> state,
                                                                        std::string session_uuid) {
  auto id = parse_id(session_uuid);
  if (!id) return std::unexpected(std::move(id.error()));
  return with_open_db(std::move(state), [id = *id](db::ChatDb& db) { return db::list_messages(db, id); },
                      each<db::StoredMessage>([](const db::StoredMessage& m) { return db::stored_message_to_view(m); }));
}

ChatDbResult<records::ChatMessageDto> chat_db_insert_message(std::shared_ptr<ChatDbState> state,
                                                             ChatMessageInsertInput input) {
  auto fields = parse_message_fields(input);
  if (!fields) return std::unexpected(std::move(fields.error()));
  std::string text = std::move(input.text);
  // `parse_sender_input` has already turned "assistant" into "other", so this covers both
  // spellings. For "self" the text stays as typed and `input.sources` is ignored, even when it
  // holds more entries than the limit.
  if (fields->sender == "other") {
    // Absent sources count as an empty list, so the text of an assistant message passes through
    // finalization either way. This happens before the pool is used, so a refusal leaves the
    // database untouched.
    auto finalized = finalize_assistant_sources(text, input.sources.value_or(std::vector<records::GroundedSourceDto>{}));
    if (!finalized) return std::unexpected(std::move(finalized.error()));
    text = std::move(*finalized);
  }
  return with_open_db(
      std::move(state),
      [f = std::move(*fields), text = std::move(text)](db::ChatDb& db) {
        return db::insert_message(db, f.session, f.sender, text, f.parent, f.attachments);
      },
      [](db::StoredMessage& m) { return db::stored_message_to_view(m); });
}

// Here the caller supplies the message identifier and creation time. Unlike
// `chat_db_insert_message`, the text goes to the store as handed over, with no sources block
// appended.
ChatDbResult<records::ChatMessageDto> chat_db_insert_message_with_uuid(std::shared_ptr<ChatDbState> state,
                                                                       ChatMessageUpsertInput input) {
  auto message_id = parse_id(input.message_uuid);
  if (!message_id) return std::unexpected(std::move(message_id.error()));
  auto fields = parse_message_fields(input);
  if (!fields) return std::unexpected(std::move(fields.error()));
  // The fields are filled by position. The sender was reduced to "self" or "other" by
  // `parse_message_fields`, so the second branch can only mean "other"; a new sender spelling
  // there would need its own case here.
  db::StoredMessage message{*message_id, fields->session, fields->parent,
                            fields->sender == "self" ? db::MessageSender::Self : db::MessageSender::Other,
                            std::move(input.text), std::move(fields->attachments), input.created_at};
  return with_open_db(std::move(state),
                      [message = std::move(message)](db::ChatDb& db) { return db::insert_message_with_uuid(db, message); },
                      [](db::StoredMessage& m) { return db::stored_message_to_view(m); });
}

}  // namespace avno::desktop::chat_db
