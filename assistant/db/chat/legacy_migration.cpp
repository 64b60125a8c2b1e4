#include "assistant/db/chat/legacy_migration.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <unordered_map>

#include "assistant/db/chat/chat_messages.h"
#include "assistant/db/chat/chat_sessions.h"
#include "libs/log/backend_log.h"

namespace avno::db {
namespace {

core::SecretBytes copy_of(const core::SecretBytes& key) { return core::SecretBytes(key.span()); }

bool wrong_key(const ChatDbError& error) {
  using C = ChatDbError::Code;
  return error.code == C::InvalidBlobLength || error.code == C::InvalidEncryptedField || error.code == C::Crypto ||
         error.code == C::Utf8;
}

// The recovery key that decrypts the legacy titles.
DbResult<const core::SecretBytes*> find_legacy_key(const std::filesystem::path& legacy_db,
                                                   const std::vector<core::SecretBytes>& keys) {
  for (const core::SecretBytes& key : keys) {
    auto db = open_chat_db(legacy_db, copy_of(key));
    if (!db) {
      if (db.error().code == ChatDbError::Code::InvalidKeyLength) continue;
      return std::unexpected(std::move(db.error()));
    }
    auto sessions = list_sessions(**db);
    if (sessions) return &key;
    if (!wrong_key(sessions.error())) return std::unexpected(std::move(sessions.error()));
  }
  return std::unexpected(ChatDbError::unsupported_operation(std::string(kNoLegacyKey)));
}

// The chat of every message of the old store, by message identifier text.
DbResult<std::unordered_map<std::string, std::string>> chats_of_messages(ChatDb& db) {
  auto rows = backend_query(db.backend(), "SELECT message_uuid, session_uuid FROM messages", {});
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::unordered_map<std::string, std::string> chats;
  for (const SqlRow& row : *rows) {
    auto message = row_text(row, 0);
    if (!message) return std::unexpected(std::move(message.error()));
    auto chat = row_text(row, 1);
    if (!chat) return std::unexpected(std::move(chat.error()));
    chats.emplace(std::move(*message), std::move(*chat));
  }
  return chats;
}

bool flush_to_disk(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

bool is_plain_attachment_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

void copy_attachment_file(const std::filesystem::path& legacy_dir, const std::filesystem::path& current_dir,
                          const std::string& id) {
  // The id comes from the old database: joined to a folder as it is, "../x" or "/x" would reach
  // files outside both attachment folders.
  if (!is_plain_attachment_id(id)) {
    log::write_backend_log("ChatDb", "legacy attachment skipped: its id is not a plain file name");
    return;
  }
  std::error_code error;
  const auto source = legacy_dir / id;
  const auto destination = current_dir / id;
  if (!std::filesystem::exists(source, error) || error) return;
  if (std::filesystem::exists(destination, error) || error) return;
  auto temporary = destination;
  temporary.replace_extension("migrating");
  if (!std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::overwrite_existing, error)) return;
  if (!flush_to_disk(temporary)) return;
  std::filesystem::rename(temporary, destination, error);
}

DbResult<void> migrate_legacy_chat_store(const LegacyStorePaths& paths, const core::SecretBytes& current_key,
                                         const std::vector<core::SecretBytes>& recovery_keys) {
  auto legacy_key = find_legacy_key(paths.legacy_db, recovery_keys);
  if (!legacy_key) return std::unexpected(std::move(legacy_key.error()));
  auto source = open_chat_db(paths.legacy_db, copy_of(**legacy_key));
  if (!source) return std::unexpected(std::move(source.error()));
  auto target = open_chat_db(paths.current_db, copy_of(current_key));
  if (!target) return std::unexpected(std::move(target.error()));
  auto sessions = list_sessions(**source);
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  // The old store checked no parent, so a message may continue one of another chat, which the
  // current store refuses (whichever of the two chats is copied first). Such a message is copied
  // as the start of a branch of its own chat; a parent the old store does not hold is kept.
  auto chat_of = chats_of_messages(**source);
  if (!chat_of) return std::unexpected(std::move(chat_of.error()));
  for (const StoredSession& s : *sessions) {
    auto merged = upsert_session(**target, s.session_uuid, s.title, s.created_at, s.updated_at);
    if (!merged) return std::unexpected(std::move(merged.error()));
    auto messages = list_messages(**source, s.session_uuid);
    if (!messages) return std::unexpected(std::move(messages.error()));
    for (StoredMessage& m : *messages) {
      if (m.parent_message_uuid) {
        const auto parent = chat_of->find(m.parent_message_uuid->to_string());
        if (parent != chat_of->end() && parent->second != s.session_uuid.to_string()) {
          log::write_backend_log("ChatDb", "legacy message copied without its parent: the parent is a message of another chat");
          m.parent_message_uuid.reset();
        }
      }
      auto copied = insert_message_with_uuid(**target, m);
      if (!copied) return std::unexpected(std::move(copied.error()));
      for (const MessageAttachment& a : m.attachments)
        copy_attachment_file(paths.legacy_attachments, paths.current_attachments, a.id);
    }
  }
  return {};
}

}  // namespace avno::db
