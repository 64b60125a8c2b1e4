// The web view's storage: the folders WebKit used by default in earlier versions taken into the
// private ones, and nothing else; and the local-storage files rewritten before WebKit opens them:
// rows the page removed (the old chat store and its key) leave nothing readable in the file, the
// live rows stay, and what is not a database of ours is left alone.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>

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

// Every file below `root` with its content (folders as "/"), leaving out `except`.
std::map<std::string, std::string> tree_of(const fs::path& root, const fs::path& except) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == except) {
      it.disable_recursion_pending();
      continue;
    }
    tree[fs::relative(it->path(), root).string()] = it->is_directory() ? "/" : bytes_of(it->path());
  }
  return tree;
}

// The old folder's name once came from the name the program was started under. Whatever folder a
// name gives, only WebKit's own old folder is ever moved or removed: not the program's data
// folder (started through a link named after it), not a folder above it, and not another
// program's folder. Each is handed over twice, as two starts do.
TEST_F(WindowStorageTest, OnlyWebKitsOwnOldFolderIsMovedOrRemoved) {
  const fs::path data_home = folder_ / "home" / "data";
  const fs::path ours = data_home / "io.orvi.avno";
  fs::create_directories(ours / "assets");
  std::ofstream(ours / "chats.db") << "the chats";
  std::ofstream(ours / "assets" / "model.gguf") << "a model";
  fs::create_directories(data_home / "otherprog" / "localstorage");
  std::ofstream(data_home / "otherprog" / "localstorage" / "theirs.localstorage") << "their settings";
  std::ofstream(data_home / "otherprog" / "notes.txt") << "their notes";
  std::ofstream(folder_ / "home" / "beside.txt") << "a file of the home";
  // "/" last: the rows before it lie inside the scratch folder, and a row that moves or removes
  // anything stops the test there.
  for (const char* name : {"io.orvi.avno", "otherprog", "", ".", "..", "/"}) {
    const fs::path legacy = data_home / name;
    const auto before = tree_of(folder_, ours / "webkit");
    ASSERT_EQ(web_view_storage_folder(legacy, ours, "data"), ours / "webkit") << '"' << name << '"';
    ASSERT_EQ(tree_of(folder_, ours / "webkit"), before) << "first start, \"" << name << '"';
    ASSERT_EQ(web_view_storage_folder(legacy, ours, "data"), ours / "webkit") << '"' << name << '"';
    ASSERT_EQ(tree_of(folder_, ours / "webkit"), before) << "second start, \"" << name << '"';
    EXPECT_TRUE(fs::is_empty(ours / "webkit")) << '"' << name << '"';
  }
  EXPECT_EQ(fs::status(ours / "webkit").permissions(), fs::perms::owner_all);
}

// Two old folders that hold only names WebKit uses at the top, and still are not WebKit's: one
// that holds the program's own folder below such a name, and one with a folder of another name
// (a folder is as foreign as a file). Each is left as it was, over two starts.
TEST_F(WindowStorageTest, AnOldFolderAboveOursOrWithAForeignFolderIsLeftAlone) {
  struct Case {
    const char* name;
    fs::path legacy, ours;
  };
  const fs::path above = folder_ / "above" / "avno";
  const fs::path foreign = folder_ / "foreign" / "avno";
  const Case cases[] = {
      {"ours lies inside it under a name of WebKit's", above, above / "storage" / "io.orvi.avno"},
      {"it holds a folder of another name", foreign, folder_ / "foreign" / "io.orvi.avno"},
  };
  fs::create_directories(above / "storage" / "io.orvi.avno");
  std::ofstream(above / "storage" / "io.orvi.avno" / "chats.db") << "the chats";
  fs::create_directories(foreign / "localstorage");
  fs::create_directories(foreign / "photos");
  fs::create_directories(folder_ / "foreign" / "io.orvi.avno");
  std::ofstream(foreign / "localstorage" / "avno_localhost_0.localstorage") << "page settings";
  std::ofstream(foreign / "photos" / "beach.jpg") << "a photo";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = tree_of(folder_, c.ours / "webkit");
    for (int start = 1; start <= 2; ++start) {
      ASSERT_EQ(web_view_storage_folder(c.legacy, c.ours, "data"), c.ours / "webkit") << start;
      ASSERT_EQ(tree_of(folder_, c.ours / "webkit"), before) << start;
      EXPECT_TRUE(fs::is_empty(c.ours / "webkit")) << start;
    }
  }
}

// WebKit's own old folder is moved in while the private one is not there yet; one that an earlier
// version made again beside it later is removed.
TEST_F(WindowStorageTest, WebKitsOldFolderIsMovedInOrRemovedWhenMovedBefore) {
  const fs::path legacy = folder_ / "data" / "avno";
  const fs::path ours = folder_ / "data" / "io.orvi.avno";
  fs::create_directories(legacy / "localstorage");
  fs::create_directories(legacy / "databases" / "indexeddb");
  std::ofstream(legacy / "localstorage" / "avno_localhost_0.localstorage") << "page settings";
  std::ofstream(legacy / "hsts-storage.sqlite") << "hsts";
  ::chmod(legacy.c_str(), 0755);
  ::chmod((legacy / "localstorage").c_str(), 0755);
  ::chmod((legacy / "localstorage" / "avno_localhost_0.localstorage").c_str(), 0644);

  EXPECT_EQ(web_view_storage_folder(legacy, ours, "data"), ours / "webkit");
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(bytes_of(ours / "webkit" / "localstorage" / "avno_localhost_0.localstorage"), "page settings");
  EXPECT_EQ(fs::status(ours / "webkit").permissions(), fs::perms::owner_all);
  // What the earlier version made with the default modes is this user's alone once moved in.
  EXPECT_EQ(fs::status(ours / "webkit" / "localstorage").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(ours / "webkit" / "localstorage" / "avno_localhost_0.localstorage").permissions(), fs::perms(0600));

  fs::create_directories(legacy / "localstorage");
  std::ofstream(legacy / "localstorage" / "avno_localhost_0.localstorage") << "older settings";
  EXPECT_EQ(web_view_storage_folder(legacy, ours, "data"), ours / "webkit");
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(bytes_of(ours / "webkit" / "localstorage" / "avno_localhost_0.localstorage"), "page settings");
}

// A move that fails (here: the old folder is on another file system) loses nothing: WebKit keeps
// the old folder for this start, made private, and the next start tries again.
TEST_F(WindowStorageTest, AFailedMoveKeepsTheOldFolderForTheNextStart) {
  struct stat shm {}, tmp {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(folder_.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm beside " << folder_;
  }
  const fs::path elsewhere = fs::path("/dev/shm") / folder_.filename();
  fs::remove_all(elsewhere);
  const fs::path legacy = elsewhere / "avno";
  const fs::path ours = folder_ / "io.orvi.avno";
  fs::create_directories(legacy / "localstorage");
  std::ofstream(legacy / "localstorage" / "avno_localhost_0.localstorage") << "the old chat store";
  ::chmod(legacy.c_str(), 0755);
  for (int start = 1; start <= 2; ++start) {
    EXPECT_EQ(web_view_storage_folder(legacy, ours, "data"), legacy) << start;
    EXPECT_EQ(bytes_of(legacy / "localstorage" / "avno_localhost_0.localstorage"), "the old chat store") << start;
    EXPECT_EQ(fs::status(legacy).permissions(), fs::perms::owner_all) << start;
    EXPECT_FALSE(fs::exists(ours / "webkit")) << start;
  }
  fs::remove_all(elsewhere);
}

}  // namespace
}  // namespace avno::shell
