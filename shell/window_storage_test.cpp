// The web view's local-storage files rewritten before WebKit opens them: rows the page removed
// (the old chat store and its key) leave nothing readable in the file, the live rows stay, and
// what is not a database of ours is left alone.
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "shell/window_transport_impl.h"

namespace avno::shell {
namespace {
namespace fs = std::filesystem;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool any_file_holds(const fs::path& folder, const std::string& text) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_regular_file() && bytes_of(e.path()).find(text) != std::string::npos) return true;
  }
  return false;
}

void exec(sqlite3* db, const std::string& sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

class WindowStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("avno-storage-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(WindowStorageTest, RemovedRowsLeaveNoCopyAndLiveRowsStay) {
  const std::string secret(20000, 'K');  // the old store and its key, large enough to fill pages
  const fs::path file = folder_ / "avno_localhost_0.localstorage";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  exec(db, "PRAGMA journal_mode = WAL; PRAGMA secure_delete = OFF;"
           "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL);"
           "INSERT INTO ItemTable VALUES ('avno.chat.store.v1', '" + secret + "'), ('avno.chatKey.local', 'SECRETKEY'),"
           "('avno.modelSettings', 'kept settings');");
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE); DELETE FROM ItemTable WHERE key LIKE 'avno.chat%'; PRAGMA wal_checkpoint(TRUNCATE);");
  sqlite3_close(db);
  // Without the rewrite the removed values are still in the file.
  ASSERT_TRUE(any_file_holds(folder_, secret.substr(0, 4000)));
  std::ofstream(folder_ / "broken.localstorage") << "not a database";
  std::ofstream(folder_ / "notes.txt") << secret;

  compact_local_storage(folder_);

  for (const auto& e : fs::directory_iterator(folder_)) {
    if (e.path().extension() != ".localstorage") continue;
    const std::string bytes = bytes_of(e.path());
    EXPECT_EQ(bytes.find(secret.substr(0, 64)), std::string::npos) << e.path();
    EXPECT_EQ(bytes.find("SECRETKEY"), std::string::npos) << e.path();
  }
  EXPECT_FALSE(fs::exists(folder_ / "avno_localhost_0.localstorage-wal") && fs::file_size(folder_ / "avno_localhost_0.localstorage-wal") > 0);
  EXPECT_EQ(bytes_of(folder_ / "broken.localstorage"), "not a database");
  EXPECT_EQ(bytes_of(folder_ / "notes.txt"), secret);
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* read = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT key, value FROM ItemTable", -1, &read, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)), "avno.modelSettings");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(read, 1)), "kept settings");
  EXPECT_EQ(sqlite3_step(read), SQLITE_DONE);
  sqlite3_finalize(read);
  sqlite3_close(db);
}

}  // namespace
}  // namespace avno::shell
