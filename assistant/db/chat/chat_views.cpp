/*
 * Copies stored sessions and messages field by field into the records the front end receives, with
 * identifiers as text, enum values as names, and an answer's sources separated from its text.
 */
#include "assistant/db/chat/chat_views.h"

#include "assistant/db/chat/answer_sources.h"

namespace avno::db {

records::ChatSessionDto session_to_view(const StoredSession& session) {
  return {session.session_uuid.to_string(), session.title, session.created_at, session.updated_at};
}

records::ChatSessionPreviewDto session_preview_to_view(const SessionWithLastMessage& item) {
  const StoredSession& s = item.session;
  return {s.session_uuid.to_string(), s.title, s.created_at, s.updated_at, item.last_message_preview};
}

records::ChatMessageDto stored_message_to_view(const StoredMessage& message) {
  records::ChatMessageDto view;
  if (message.sender == MessageSender::Other) {
    // Without a valid block at its end the text comes back whole and the source list empty, so
    // answers with and without sources take the same path.
    AnswerWithSources split = split_answer_sources(message.text);
    view.text = std::move(split.text);
    for (const auto& source : split.sources) view.sources.push_back(records::to_dto(source));
  } else {
    view.text = message.text;
  }
  view.message_uuid = message.message_uuid.to_string();
  view.session_uuid = message.session_uuid.to_string();
  if (message.parent_message_uuid) view.parent_message_uuid = message.parent_message_uuid->to_string();
  // The front end's name for the Other sender is "assistant", not the "other" that insert_message
  // takes.
  view.sender = message.sender == MessageSender::Self ? "self" : "assistant";
  view.created_at = message.created_at;
  for (const MessageAttachment& a : message.attachments)
    view.attachments.push_back({a.id, std::string(records::attachment_kind_name(a.kind)), a.size, a.name});
  return view;
}

}  // namespace avno::db
