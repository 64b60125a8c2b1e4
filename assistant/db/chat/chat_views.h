// Stored sessions and messages in their front-end forms. Values only; cannot fail.
#pragma once

#include "assistant/db/chat/chat_messages.h"
#include "assistant/db/chat/chat_sessions.h"
#include "assistant/records/chat_records.h"

namespace avno::db {

records::ChatSessionDto session_to_view(const StoredSession& session);
records::ChatSessionPreviewDto session_preview_to_view(const SessionWithLastMessage& item);
// An answer's grounded-sources block is split off into "sources"; a user's text is kept whole.
// Attachment names are passed on as given in the message.
records::ChatMessageDto stored_message_to_view(const StoredMessage& message);

}  // namespace avno::db
