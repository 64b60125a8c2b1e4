/*
 * Opens a database file into a shared ChatDb and deletes store files from disk. Opening goes
 * through connection, key length, schema migration and then removal of leftovers, and a failure at
 * one step returns before the next, so leftovers go only once the migration has succeeded.
 */
#include "assistant/db/chat/chat_db.h"

#include <chrono>
#include <mutex>

#include "assistant/db/chat/chat_schema.h"
#include "libs/random/random.h"

namespace avno::db {

Clock system_clock() {
  return [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    // A system clock set before 1970 counts negative, for example -5 microseconds, and gives 0.
    return micros < 0 ? std::int64_t{0} : static_cast<std::int64_t>(micros);
  };
}

UuidGenerator random_uuid_generator() {
  return [] { return random::uuid_v4(); };
}

ChatDb::ChatDb(std::unique_ptr<SqliteBackend> backend, core::SecretBytes key, Clock clock, UuidGenerator uuids)
    : backend_(std::move(backend)), key_(std::move(key)), clock_(std::move(clock)), uuids_(std::move(uuids)) {}

void ChatDb::set_change_listener(std::function<void()> listener) {
  auto shared = std::make_shared<const std::function<void()>>(std::move(listener));
  std::unique_lock lock(listener_lock_);
  listener_ = std::move(shared);
}

void ChatDb::notify_change_listener() const {
  ChangeListener listener;
  {
    std::shared_lock lock(listener_lock_);
    // The copied pointer keeps the function alive through the call even if another thread replaces
    // the listener meanwhile, and a listener may itself call set_change_listener without deadlock.
    listener = listener_;
  }
  // The pointer is null until a listener is first set; the function inside is empty when an empty
  // one was set.
  if (listener && *listener) (*listener)();
}

ChatDbError io_error(const std::error_code& error) {
  return ChatDbError::io(LibraryError{error.message(), std::nullopt});
}

DbResult<std::shared_ptr<ChatDb>> open_chat_db(const std::filesystem::path& path, core::SecretBytes key) {
  auto backend = open_sqlite_connection(path.string());
  if (!backend) return std::unexpected(std::move(backend.error()));
  if (key.size() != kChatDbKeyLength)
    return std::unexpected(ChatDbError::invalid_key_length(kChatDbKeyLength, key.size()));
  if (auto migrated = migrate_chat_schema(**backend); !migrated) return std::unexpected(std::move(migrated.error()));
  auto db = std::make_shared<ChatDb>(std::move(*backend), std::move(key), system_clock(), random_uuid_generator());
  remove_legacy_sync_files(path);
  return db;
}

void remove_legacy_sync_files(const std::filesystem::path& path) {
  const auto folder = path.parent_path();
  // A bare file name has no parent folder; going on would delete matching names in the working
  // directory.
  if (folder.empty()) return;
  std::error_code ignored;
  for (const char* name : {"llmchat_sync.db", "llmchat_sync_v2.db", "llmchat_online.db"}) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(folder / (std::string(name) + suffix), ignored);
  }
  for (const char* name : {"llmchat", "sync_meta", "chat_attachments_encrypted"})
    std::filesystem::remove_all(folder / name, ignored);
}

DbResult<void> remove_db_with_companions(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path file = path.string() + suffix;
    std::error_code error;
    const bool exists = std::filesystem::exists(file, error);
    if (error) return std::unexpected(io_error(error));
    if (!exists) continue;
    // A file that vanished since the test makes remove return false without an error, which counts
    // as deleted.
    if (!std::filesystem::remove(file, error) && error) return std::unexpected(io_error(error));
  }
  return {};
}

}  // namespace avno::db
