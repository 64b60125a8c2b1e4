/*
 * Stores and reads chat sessions, keeping titles encrypted in the database and in plain form in
 * the returned structs. Reads go through session_from_row, which depends on the column order of
 * the two SELECT constants. Writes that target an existing row pass their change count to
 * require_changed, which reports a missing session. Most functions take the ChatDb and use its key
 * and clock, while the two updated_at helpers take a bare connection so that they can run inside a
 * caller's transaction.
 */
#include "assistant/db/chat/chat_sessions.h"

#include <set>

#include "assistant/db/chat/answer_sources.h"
#include "assistant/db/chat/chat_messages.h"
#include "assistant/db/chat/chat_sealing.h"

namespace avno::db {
namespace {

// The column order here and in kListSessions is fixed by session_from_row, which reads by
// position.
constexpr const char* kSelectSession =
    "SELECT session_uuid, title, created_at, updated_at FROM sessions WHERE session_uuid = ?";
constexpr const char* kListSessions =
    "SELECT session_uuid, title, created_at, updated_at FROM sessions ORDER BY updated_at DESC";
// Merges so that the newer side's title wins and the times only widen. With title A, created 10,
// updated 20 stored, incoming B, 15, 30 gives B, 10, 30. Incoming C, 5, 20 gives A, 5, 20, because
// on equal times the stored title stays. SQLite evaluates the right-hand sides against the old
// row, so the title test sees the updated_at from before the merge.
constexpr const char* kUpsertSession =
    "INSERT INTO sessions (session_uuid, title, created_at, updated_at)\n             VALUES (?, ?, ?, ?)\n"
    "             ON CONFLICT(session_uuid) DO UPDATE SET\n               title = CASE\n"
    "                 WHEN excluded.updated_at > sessions.updated_at THEN excluded.title\n"
    "                 ELSE sessions.title\n               END,\n"
    "               created_at = MIN(sessions.created_at, excluded.created_at),\n"
    "               updated_at = MAX(sessions.updated_at, excluded.updated_at)";

DbResult<std::vector<std::uint8_t>> seal_title(const std::string& title, std::span<const std::uint8_t> key) {
  return encrypt_blob(std::vector<std::uint8_t>(title.begin(), title.end()), key);
}

// Turns a change count of 0 into a not-found error. SQLite counts a matched row even if its values
// stay the same, so writing an identical title or time is not mistaken for a missing session.
DbResult<void> require_changed(DbResult<std::int64_t> changed, const json::Uuid& session_uuid) {
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (*changed == 0) return std::unexpected(ChatDbError::not_found(EntityKind::Session, session_uuid.to_string()));
  return {};
}

}  // namespace

// Expects uuid, sealed title, created_at and updated_at in that order. The first bad column ends
// the read with its error, so a partly filled session is never returned.
DbResult<StoredSession> session_from_row(const SqlRow& row, std::span<const std::uint8_t> key) {
  StoredSession s;
  auto id = row_text(row, 0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto uuid = json::Uuid::parse(*id);
  if (!uuid) return std::unexpected(ChatDbError::uuid(LibraryError{"UUID parsing failed: " + uuid.error(), std::nullopt}));
  s.session_uuid = *uuid;
  auto blob = row_blob(row, 1);
  if (!blob) return std::unexpected(std::move(blob.error()));
  auto title = decrypt_blob_text(*blob, key);
  if (!title) return std::unexpected(std::move(title.error()));
  s.title = std::move(*title);
  auto created = row_integer(row, 2);
  if (!created) return std::unexpected(std::move(created.error()));
  auto updated = row_integer(row, 3);
  if (!updated) return std::unexpected(std::move(updated.error()));
  s.created_at = *created;
  s.updated_at = *updated;
  return s;
}

DbResult<StoredSession> create_session(ChatDb& db, const std::string& title) {
  const std::int64_t now = db.now();
  // One clock reading serves both times, so a new session starts with created_at equal to
  // updated_at. The struct keeps the plain title; only the sealed copy goes to the database.
  StoredSession session{db.new_uuid(), title, now, now};
  auto sealed = seal_title(title, db.key());
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto inserted = backend_execute(db.backend(), "INSERT INTO sessions (session_uuid, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
                                  {session.session_uuid.to_string(), std::move(*sealed), now, now});
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return session;
}

// Separates three outcomes: an error, a successful but empty optional when no row matches, and the
// session.
DbResult<std::optional<StoredSession>> get_session(ChatDb& db, const json::Uuid& session_uuid) {
  auto row = backend_query_row(db.backend(), kSelectSession, {session_uuid.to_string()});
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<StoredSession>{};
  auto session = session_from_row(**row, db.key());
  if (!session) return std::unexpected(std::move(session.error()));
  return std::optional<StoredSession>(std::move(*session));
}

DbResult<std::vector<StoredSession>> list_sessions(ChatDb& db) {
  auto rows = backend_query(db.backend(), kListSessions);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<StoredSession> sessions;
  sessions.reserve(rows->size());
  for (const SqlRow& row : *rows) {
    auto session = session_from_row(row, db.key());
    // One row that cannot be read or decrypted fails the whole list; it is not skipped.
    if (!session) return std::unexpected(std::move(session.error()));
    sessions.push_back(std::move(*session));
  }
  return sessions;
}

DbResult<StoredSession> upsert_session(ChatDb& db, const json::Uuid& session_uuid, const std::string& title,
                                       std::int64_t created_at, std::int64_t updated_at) {
  auto sealed = seal_title(title, db.key());
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto merged = backend_execute(db.backend(), kUpsertSession,
                                {session_uuid.to_string(), std::move(*sealed), created_at, updated_at});
  if (!merged) return std::unexpected(std::move(merged.error()));
  // Reads the row back because the merge may have kept the stored title or times, so the arguments
  // need not be what is stored now.
  auto stored = get_session(db, session_uuid);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // A row that is gone by the time of the read-back is reported as not found.
  if (!*stored) return std::unexpected(ChatDbError::not_found(EntityKind::Session, session_uuid.to_string()));
  return std::move(**stored);
}

// Leaves updated_at alone, so renaming a session does not move it in the list.
DbResult<void> update_session_title(ChatDb& db, const json::Uuid& session_uuid, const std::string& title) {
  auto sealed = seal_title(title, db.key());
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  return require_changed(backend_execute(db.backend(), "UPDATE sessions SET title = ? WHERE session_uuid = ?",
                                         {std::move(*sealed), session_uuid.to_string()}),
                         session_uuid);
}

// Returns the attachment ids that the deleted messages referred to, sorted and without duplicates.
// Whatever the ids stand for is not touched here.
DbResult<std::vector<std::string>> delete_session(ChatDb& db, const json::Uuid& session_uuid) {
  const std::string id = session_uuid.to_string();
  return run_immediate_transaction(db.backend(), [&](SqliteConnection& connection) -> DbResult<std::vector<std::string>> {
    // Must run before the DELETE, which cascades to the messages and takes their attachments
    // column with it. The immediate transaction holds the write lock from the start, so no other
    // connection can add a message between the two statements.
    auto rows = run_sqlite_query(connection, "SELECT attachments FROM messages WHERE session_uuid = ?", {id});
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::set<std::string> ids;
    for (const SqlRow& row : *rows) {
      if (row.empty()) return std::unexpected(ChatDbError::row("missing column 0"));
      auto attachments = read_attachments_column(row[0]);
      // An unreadable attachments value stops here, before the delete, so the session stays and no
      // ids are lost.
      if (!attachments) return std::unexpected(std::move(attachments.error()));
      for (auto& a : *attachments) ids.insert(std::move(a.id));
    }
    auto deleted = run_sqlite_execute(connection, "DELETE FROM sessions WHERE session_uuid = ?", {id});
    // An unknown session yields no messages above and is only noticed here, through a change count
    // of 0.
    if (auto found = require_changed(std::move(deleted), session_uuid); !found) return std::unexpected(std::move(found.error()));
    return std::vector<std::string>(ids.begin(), ids.end());
  });
}

// Keeps the order of list_sessions, newest updated_at first. It loads and reads the messages of
// each session in turn, so the cost grows with the whole history.
DbResult<std::vector<SessionWithLastMessage>> list_sessions_with_preview(ChatDb& db) {
  auto sessions = list_sessions(db);
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  std::vector<SessionWithLastMessage> items;
  items.reserve(sessions->size());
  for (StoredSession& session : *sessions) {
    // Every message is read (not only the last) so that an unreadable one fails the listing.
    auto messages = list_messages(db, session.session_uuid);
    if (!messages) return std::unexpected(std::move(messages.error()));
    // Moves the session out of the list, so its uuid has to be used for list_messages before this
    // line. The preview stays empty for a session without messages.
    SessionWithLastMessage item{std::move(session), std::nullopt};
    if (!messages->empty()) {
      const StoredMessage& last = messages->back();
      // For messages from Other, only the text part of the split is shown; one's own messages are
      // shown as stored.
      item.last_message_preview =
          last.sender == MessageSender::Other ? split_answer_sources(last.text).text : last.text;
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Sets the time exactly as given, so it can also move a session back in time.
DbResult<void> set_session_updated_at(SqliteConnection& connection, const json::Uuid& session_uuid, std::int64_t at) {
  return require_changed(run_sqlite_execute(connection, "UPDATE sessions SET updated_at = ? WHERE session_uuid = ?",
                                            {at, session_uuid.to_string()}),
                         session_uuid);
}

// Never lowers the time: with 50 stored, 40 leaves 50 and 60 makes it 60. The row counts as
// changed in both cases, so an older time does not look like a missing session.
DbResult<void> raise_session_updated_at(SqliteConnection& connection, const json::Uuid& session_uuid,
                                        std::int64_t at) {
  return require_changed(
      run_sqlite_execute(connection, "UPDATE sessions SET updated_at = MAX(updated_at, ?) WHERE session_uuid = ?",
                         {at, session_uuid.to_string()}),
      session_uuid);
}

}  // namespace avno::db
