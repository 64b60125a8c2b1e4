// What the chat store relies on to survive a power loss: the settings of its open connection,
// and, through a file layer that copies the database file at each sync, that every message whose
// insert returned is in the file as the last sync left it (a power loss keeps no more than that).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "assistant/db/backend/chat_db_error.h"
#include "assistant/db/chat/chat_db.h"
#include "assistant/db/chat/chat_messages.h"
#include "assistant/db/chat/chat_sessions.h"
#include "libs/assets/testing/small_filesystem.h"

namespace avno::db {
namespace {

namespace fs = std::filesystem;

core::SecretBytes test_key() { return core::SecretBytes(std::vector<std::uint8_t>(32, 9)); }

// A file layer over the default one that keeps, for each main database file, a copy of its
// bytes taken right after each successful sync. Installed as the default while it lives.
class SyncCopyVfs {
 public:
  SyncCopyVfs() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "avno-sync-copy";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &SyncCopyVfs::open;
    methods_.iVersion = 1;
    methods_.xClose = [](sqlite3_file* f) {
      const int rc = inner(f)->pMethods ? inner(f)->pMethods->xClose(inner(f)) : SQLITE_OK;
      reinterpret_cast<File*>(f)->~File();
      return rc;
    };
    methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return inner(f)->pMethods->xRead(inner(f), b, n, o); };
    methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return inner(f)->pMethods->xWrite(inner(f), b, n, o);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return inner(f)->pMethods->xTruncate(inner(f), n); };
    methods_.xSync = &SyncCopyVfs::sync;
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return inner(f)->pMethods->xFileSize(inner(f), n); };
    methods_.xLock = [](sqlite3_file* f, int l) { return inner(f)->pMethods->xLock(inner(f), l); };
    methods_.xUnlock = [](sqlite3_file* f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) { return inner(f)->pMethods->xCheckReservedLock(inner(f), r); };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* a) { return inner(f)->pMethods->xFileControl(inner(f), op, a); };
    methods_.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); };
    EXPECT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK);
  }
  ~SyncCopyVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }
  SyncCopyVfs(const SyncCopyVfs&) = delete;
  SyncCopyVfs& operator=(const SyncCopyVfs&) = delete;

  // The main database file's bytes at its last sync; empty when it was never synced.
  std::string last_synced(const fs::path& path) {
    std::lock_guard guard(mutex_);
    for (const auto& [name, bytes] : copies_) {
      if (fs::path(name) == path) return bytes;
    }
    return {};
  }

 private:
  struct File {
    sqlite3_file base;
    SyncCopyVfs* owner;
    std::string name;  // set only for a main database file
    // the default layer's file follows this struct
  };
  static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<File*>(f) + 1); }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    auto* self = static_cast<SyncCopyVfs*>(vfs->pAppData);
    auto* file = new (f) File{};
    file->owner = self;
    if ((flags & SQLITE_OPEN_MAIN_DB) && name) file->name = name;
    const int rc = self->base_->xOpen(self->base_, name, inner(f), flags, out_flags);
    // SQLite calls xClose only when pMethods is set, and only the inner file knows how to close.
    file->base.pMethods = rc == SQLITE_OK ? &self->methods_ : nullptr;
    if (rc != SQLITE_OK) file->~File();
    return rc;
  }

  static int sync(sqlite3_file* f, int flags) {
    const int rc = inner(f)->pMethods->xSync(inner(f), flags);
    auto* file = reinterpret_cast<File*>(f);
    if (rc != SQLITE_OK || file->name.empty()) return rc;
    sqlite3_int64 size = 0;
    if (inner(f)->pMethods->xFileSize(inner(f), &size) != SQLITE_OK) return rc;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 && inner(f)->pMethods->xRead(inner(f), bytes.data(), static_cast<int>(size), 0) != SQLITE_OK) return rc;
    std::lock_guard guard(file->owner->mutex_);
    file->owner->copies_[file->name] = std::move(bytes);
    return rc;
  }

  sqlite3_vfs* base_;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  std::mutex mutex_;
  std::map<std::string, std::string> copies_;  // guarded by mutex_
};

class ChatDurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("avno-durability-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::int64_t pragma(ChatDb& db, const char* name) {
    auto row = backend_query_row(db.backend(), std::string("PRAGMA ") + name + ";");
    EXPECT_TRUE(row && *row) << name;
    if (!row || !*row) return -1;
    if (const auto* n = std::get_if<std::int64_t>(&(**row)[0])) return *n;
    return -1;
  }

  fs::path dir_;
};

// A disk that is full: the message is refused with a name the page can put in words, the store
// stays whole, and the same message is stored once there is room again.
TEST_F(ChatDurabilityTest, AFullDiskRefusesTheMessageByNameAndTheStoreTakesItOnceThereIsRoom) {
  const fs::path small = dir_ / "small";
  bool mounted = false;
  assets::testing::mount_small_filesystem(small, "1m", mounted);
  if (!mounted) return;
  {
    auto db = open_chat_db(small / kChatDbFile, test_key());
    ASSERT_TRUE(db) << db.error().text();
    auto session = create_session(**db, "t");
    ASSERT_TRUE(session);
    ASSERT_TRUE(insert_message(**db, session->session_uuid, "self", "before", std::nullopt, {}));
    // Another program's file takes the rest of the disk.
    {
      std::ofstream filler(small / "filler", std::ios::binary);
      const std::string block(64 * 1024, 'x');
      for (int i = 0; i < 64 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
      }
    }
    const std::string question(200 * 1024, 'q');
    auto refused = insert_message(**db, session->session_uuid, "self", question, std::nullopt, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(chat_db_error_to_command_error(refused.error()).name, std::optional<std::string>("storage_full")) << refused.error().text();
    fs::remove(small / "filler");
    auto stored = insert_message(**db, session->session_uuid, "self", question, std::nullopt, {});
    EXPECT_TRUE(stored) << stored.error().text();
    auto check = backend_query_row((*db)->backend(), "PRAGMA integrity_check;");
    ASSERT_TRUE(check && *check);
    EXPECT_EQ(std::get<std::string>((**check)[0]), "ok");
  }
  assets::testing::unmount_small_filesystem(small);
}

TEST_F(ChatDurabilityTest, TheOpenConnectionKeepsARollbackJournalWithFullSyncsAndSecureDelete) {
  auto db = open_chat_db(dir_ / kChatDbFile, test_key());
  ASSERT_TRUE(db) << db.error().text();
  auto mode = backend_query_row((*db)->backend(), "PRAGMA journal_mode;");
  ASSERT_TRUE(mode && *mode);
  EXPECT_EQ(std::get<std::string>((**mode)[0]), "delete");
  EXPECT_EQ(pragma(**db, "synchronous"), 2) << "FULL: each commit reaches the disk before it returns";
  EXPECT_EQ(pragma(**db, "secure_delete"), 1);
}

// Each insert that returned must already be in the last synced copy of the file: taken as the
// database after a power loss, it holds every acknowledged message.
TEST_F(ChatDurabilityTest, EveryAcknowledgedMessageIsInTheLastSyncedFile) {
  SyncCopyVfs vfs;
  const fs::path path = dir_ / kChatDbFile;
  auto db = open_chat_db(path, test_key());
  ASSERT_TRUE(db) << db.error().text();
  auto session = create_session(**db, "t");
  ASSERT_TRUE(session);
  std::vector<std::string> acknowledged;
  for (int i = 0; i < 5; ++i) {
    auto message = insert_message(**db, session->session_uuid, "self", "m" + std::to_string(i), std::nullopt, {});
    ASSERT_TRUE(message) << message.error().text();
    acknowledged.push_back(message->message_uuid.to_string());

    const std::string synced = vfs.last_synced(path);
    ASSERT_FALSE(synced.empty()) << "the database file was never synced";
    const fs::path crashed = dir_ / ("after-power-loss-" + std::to_string(i) + ".db");
    std::ofstream(crashed, std::ios::binary).write(synced.data(), static_cast<std::streamsize>(synced.size()));
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(crashed.c_str(), &raw, SQLITE_OPEN_READONLY, "unix"), SQLITE_OK);
    for (const std::string& id : acknowledged) {
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM messages WHERE message_uuid = ?", -1, &stmt, nullptr),
                SQLITE_OK)
          << sqlite3_errmsg(raw);
      sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
      EXPECT_EQ(sqlite3_column_int(stmt, 0), 1) << "message " << id << " is missing after insert " << i;
      sqlite3_finalize(stmt);
    }
    sqlite3_close(raw);
  }
}

}  // namespace
}  // namespace avno::db
