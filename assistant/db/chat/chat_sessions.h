// Sessions of the chat store: create, read, list (optionally with the last message's
// preview), merge a session from the front end, rename, delete, and the two updates of a
// session's updated_at used inside message transactions. Titles are stored sealed.
// Every operation runs on the caller's thread and takes the backend's connection lock per
// statement or transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assistant/db/chat/chat_db.h"

namespace avno::db {

struct StoredSession {
  json::Uuid session_uuid;
  std::string title;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

// One row of "session_uuid, title, created_at, updated_at" (`Uuid`, `Row` or decryption errors).
DbResult<StoredSession> session_from_row(const SqlRow& row, std::span<const std::uint8_t> key);

// A new session with a fresh identifier; both times are the clock's now.
DbResult<StoredSession> create_session(ChatDb& db, const std::string& title);
// None when the session does not exist.
DbResult<std::optional<StoredSession>> get_session(ChatDb& db, const json::Uuid& session_uuid);
// Newest updated_at first; one unreadable row fails the whole listing.
DbResult<std::vector<StoredSession>> list_sessions(ChatDb& db);
// Inserts, or merges into the stored session: the incoming title wins only with a strictly
// newer updated_at; created_at takes the smaller, updated_at the larger value. Answers the
// session as stored afterwards.
DbResult<StoredSession> upsert_session(ChatDb& db, const json::Uuid& session_uuid, const std::string& title,
                                       std::int64_t created_at, std::int64_t updated_at);
// Renames without moving updated_at; `NotFound` for an unknown session.
DbResult<void> update_session_title(ChatDb& db, const json::Uuid& session_uuid, const std::string& title);
// Deletes the session with its messages (and their tool turns) in one transaction; answers the
// distinct attachment ids of the deleted messages in ascending byte order. Removes no files.
DbResult<std::vector<std::string>> delete_session(ChatDb& db, const json::Uuid& session_uuid);

struct SessionWithLastMessage {
  StoredSession session;
  // The last message's text, an answer's without its grounded-sources block; none when the
  // session has no message.
  std::optional<std::string> last_message_preview;
};
// In the order of `list_sessions`; any unreadable session or message fails the listing.
DbResult<std::vector<SessionWithLastMessage>> list_sessions_with_preview(ChatDb& db);

// On a connection already held (inside a transaction): set updated_at, or raise it to at least
// `at`. `NotFound` when no session has that identifier.
DbResult<void> set_session_updated_at(SqliteConnection& connection, const json::Uuid& session_uuid, std::int64_t at);
DbResult<void> raise_session_updated_at(SqliteConnection& connection, const json::Uuid& session_uuid,
                                        std::int64_t at);

}  // namespace avno::db
