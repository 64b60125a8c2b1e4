// The open chat database: `ChatDb` (backend, key, clock, UUID source, change listener), the
// store's file names in the data folder, and opening a file into a `ChatDb`.
//
// Thread contract: a ChatDb is shared (std::shared_ptr) by the managed state and every
// operation in flight; all its members are safe to use from any thread. Database work is
// serialised by the backend's connection lock. The key is wiped when the ChatDb ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>

#include "assistant/db/backend/sqlite_backend.h"
#include "libs/core/secret_bytes.h"
#include "libs/json/uuid.h"

namespace avno::db {

// File and folder names of the store, directly in the application data folder.
inline constexpr const char* kChatDbFile = "avno_llmchat_v2.db";
inline constexpr const char* kAttachmentsDir = "avno_llmchat_attachments_v2";
inline constexpr const char* kLegacyChatDbFile = "avno_llmchat.db";
inline constexpr const char* kLegacyAttachmentsDir = "avno_llmchat_attachments";
inline constexpr const char* kSyncLeftoverFile = "llmchat_sync.db";

inline constexpr std::size_t kChatDbKeyLength = 32;

// Microseconds since the Unix epoch (0 before it).
using Clock = std::function<std::int64_t()>;
// Fresh random version-4 UUIDs.
using UuidGenerator = std::function<json::Uuid()>;

Clock system_clock();
UuidGenerator random_uuid_generator();

class ChatDb {
 public:
  using ChangeListener = std::shared_ptr<const std::function<void()>>;

  ChatDb(std::unique_ptr<SqliteBackend> backend, core::SecretBytes key, Clock clock, UuidGenerator uuids);
  ChatDb(const ChatDb&) = delete;
  ChatDb& operator=(const ChatDb&) = delete;

  SqliteBackend& backend() { return *backend_; }
  std::span<const std::uint8_t> key() const { return key_.span(); }
  std::int64_t now() const { return clock_(); }
  json::Uuid new_uuid() const { return uuids_(); }

  // Replaces the listener (the previous one is dropped).
  void set_change_listener(std::function<void()> listener);
  // Calls the listener, if any, outside the slot's lock. Call only after a commit, with no
  // database lock held.
  void notify_change_listener() const;

  // For tests: a fixed clock or UUID sequence.
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  void set_uuid_generator(UuidGenerator uuids) { uuids_ = std::move(uuids); }

 private:
  std::unique_ptr<SqliteBackend> backend_;
  core::SecretBytes key_;
  Clock clock_;
  UuidGenerator uuids_;
  mutable std::shared_mutex listener_lock_;
  ChangeListener listener_;  // guarded by listener_lock_
};

// Opens (creating when missing) the database at `path`, checks that the key is 32 bytes
// (`InvalidKeyLength` otherwise; the file stays, its schema untouched), brings the schema to
// the current version, then removes the leftovers of the earlier synchronised store beside it.
DbResult<std::shared_ptr<ChatDb>> open_chat_db(const std::filesystem::path& path, core::SecretBytes key);

// Deletes, beside `path`, "llmchat_sync.db", "llmchat_sync_v2.db", "llmchat_online.db" (each
// also with "-wal" and "-shm") and the folders "llmchat", "sync_meta",
// "chat_attachments_encrypted". Every failure is ignored.
void remove_legacy_sync_files(const std::filesystem::path& path);

// Deletes the file, then "<path>-wal", then "<path>-shm", skipping missing ones. The first
// failing test or deletion ends the work with its I/O error.
DbResult<void> remove_db_with_companions(const std::filesystem::path& path);

// The I/O error of a failed file-system call.
ChatDbError io_error(const std::error_code& error);

}  // namespace avno::db
