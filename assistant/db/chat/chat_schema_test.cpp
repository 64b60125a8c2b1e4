/*
 * Runs the schema migration against real SQLite files in a temporary directory and checks the
 * version, tables, indexes and rows that result. The tests build an older or damaged file with raw
 * SQL, close it, open it again and migrate, so what is tested is the state on disk. Failure cases
 * also check that the file keeps its former version and tables. Connections are closed by letting
 * the owning pointer go out of scope, which is why some tests use an inner block before opening
 * the file a second time.
 */
#include "assistant/db/chat/chat_schema.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

namespace avno::db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kV4Layout =
    "CREATE TABLE sessions (session_uuid TEXT PRIMARY KEY NOT NULL, title BLOB NOT NULL,"
    " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, deleted_at INTEGER);"
    "CREATE TABLE messages (message_uuid TEXT PRIMARY KEY NOT NULL, session_uuid TEXT NOT NULL,"
    " parent_message_uuid TEXT, sender TEXT NOT NULL, text BLOB NOT NULL, attachments TEXT,"
    " created_at INTEGER NOT NULL, deleted_at INTEGER);"
    "PRAGMA user_version = 4;";

// Comes with one session and one message, so that a migration can be seen to keep existing data.
constexpr std::string_view kV5Layout =
    "CREATE TABLE sessions (session_uuid TEXT PRIMARY KEY NOT NULL, title BLOB NOT NULL,"
    " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
    "CREATE TABLE messages (message_uuid TEXT PRIMARY KEY NOT NULL, session_uuid TEXT NOT NULL,"
    " parent_message_uuid TEXT, sender TEXT NOT NULL CHECK(sender IN ('self','other')),"
    " text BLOB NOT NULL, attachments TEXT, created_at INTEGER NOT NULL,"
    " FOREIGN KEY (session_uuid) REFERENCES sessions(session_uuid) ON DELETE CASCADE);"
    "CREATE INDEX idx_messages_order ON messages(session_uuid, created_at, message_uuid);"
    "CREATE INDEX idx_sessions_updated ON sessions(updated_at);"
    "INSERT INTO sessions VALUES ('s1', x'0102', 1, 2);"
    "INSERT INTO messages VALUES ('m1', 's1', NULL, 'self', x'03', NULL, 3);"
    "PRAGMA user_version = 5;";

// Process id and test name make up the directory name, so tests running in parallel processes do
// not share a file.
class ChatSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("avno_schema_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each call opens the same chat.db, creating it if needed. The file is not migrated here; tests
  // call migrate_chat_schema themselves.
  std::unique_ptr<SqliteBackend> open() {
    auto backend = open_sqlite_connection((dir_ / "chat.db").string());
    EXPECT_TRUE(backend);
    return std::move(backend.value());
  }

  // A file made by `sql`, closed again.
  void make_file(std::string_view sql) {
    auto db = open();
    // ASSERT_TRUE returns only from this helper, so the calling test carries on after a failure
    // here.
    ASSERT_TRUE(backend_execute_batch(*db, sql)) << sql;
  }

  std::int64_t version(SqliteBackend& db) {
    return row_integer(backend_query_row(db, "PRAGMA user_version;").value().value(), 0).value();
  }

  // Every table and index of the file with its SQL, in name order.
  std::vector<SqlRow> layout(SqliteBackend& db) {
    return backend_query(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name").value();
  }

  // The filter leaves out SQLite's internal entries, such as the automatic indexes behind the TEXT
  // primary keys.
  std::vector<std::string> names(SqliteBackend& db, std::string_view type) {
    std::vector<std::string> out;
    const auto rows = backend_query(db, "SELECT name FROM sqlite_master WHERE type = ?1 AND "
                                        "name NOT LIKE 'sqlite_%' ORDER BY name",
                                    {std::string(type)})
                          .value();
    for (const auto& row : rows) out.push_back(row_text(row, 0).value());
    return out;
  }

  // Compares names only. Column layouts are covered by the tests that read whole rows with SELECT
  // *.
  void expect_current(SqliteBackend& db) {
    EXPECT_EQ(version(db), 8);
    EXPECT_EQ(names(db, "table"),
              (std::vector<std::string>{"messages", "sessions", "todos", "tool_turns"}));
    EXPECT_EQ(names(db, "index"), (std::vector<std::string>{"idx_messages_order",
                                                             "idx_sessions_updated",
                                                             "idx_tool_turns_source"}));
  }

  fs::path dir_;
};

TEST_F(ChatSchemaTest, NewFileEndsAtVersion8AndASecondOpenChangesNothing) {
  {
    auto db = open();
    ASSERT_TRUE(migrate_chat_schema(*db));
    expect_current(*db);
    // The insert gives five values without column names, so it also depends on conversation_state
    // being the fifth column.
    ASSERT_TRUE(backend_execute_batch(*db, "INSERT INTO sessions VALUES ('s', x'00', 1, 1, NULL);"));
  }
  auto db = open();
  // The stored SQL text is compared as well as the names, so a table that was dropped and
  // recreated differently would show up.
  const auto before = layout(*db);
  ASSERT_TRUE(migrate_chat_schema(*db));
  EXPECT_EQ(layout(*db), before);
  EXPECT_EQ(version(*db), 8);
  EXPECT_EQ(backend_query(*db, "SELECT session_uuid FROM sessions").value().size(), 1u);
}

TEST_F(ChatSchemaTest, DeletesCascadeFromSessionsToMessagesToToolTurns) {
  auto db = open();
  ASSERT_TRUE(migrate_chat_schema(*db));
  // The tool_turns row uses the message's id 'm' as reply_id, which links the chain from session
  // to message to tool turn. Its source 'u' matches no message, which is allowed.
  ASSERT_TRUE(backend_execute_batch(
      *db, "INSERT INTO sessions VALUES ('s', x'00', 1, 1, NULL);"
           "INSERT INTO messages VALUES ('m', 's', NULL, 'other', x'00', NULL, 1);"
           "INSERT INTO tool_turns VALUES ('m', 'u', x'00');"));
  // Refused by the foreign key, which also shows that enforcement is on for this connection.
  auto orphan = backend_execute(*db, "INSERT INTO messages VALUES ('x', 'nope', NULL, 'self', x'00', NULL, 1)");
  ASSERT_FALSE(orphan);
  // The session exists here, so it is the sender CHECK that refuses the row.
  auto bad_sender = backend_execute(*db, "INSERT INTO messages VALUES ('y', 's', NULL, 'bot', x'00', NULL, 1)");
  ASSERT_FALSE(bad_sender);
  ASSERT_TRUE(backend_execute(*db, "DELETE FROM sessions"));
  EXPECT_TRUE(backend_query(*db, "SELECT * FROM messages").value().empty());
  EXPECT_TRUE(backend_query(*db, "SELECT * FROM tool_turns").value().empty());
}

TEST_F(ChatSchemaTest, Version4RebuildKeepsOnlyLiveRowsByteForByte) {
  // Only m1 may survive. m2 is soft-deleted itself, m3 is live but belongs to the deleted session
  // 'gone', and m4 names a session that does not exist.
  make_file(std::string(kV4Layout) +
            "INSERT INTO sessions VALUES ('live', x'aa01', 10, 20, NULL);"
            "INSERT INTO sessions VALUES ('gone', x'bb', 11, 21, 99);"
            "INSERT INTO messages VALUES ('m1', 'live', NULL, 'self', x'c001', '[{\"id\":\"a\"}]', 30, NULL);"
            "INSERT INTO messages VALUES ('m2', 'live', 'm1', 'other', x'c002', NULL, 31, 5);"
            "INSERT INTO messages VALUES ('m3', 'gone', NULL, 'self', x'c003', NULL, 32, NULL);"
            "INSERT INTO messages VALUES ('m4', 'missing', NULL, 'self', x'c004', NULL, 33, NULL);");
  auto db = open();
  ASSERT_TRUE(migrate_chat_schema(*db));
  expect_current(*db);
  EXPECT_EQ(backend_query(*db, "SELECT * FROM sessions").value(),
            (std::vector<SqlRow>{{std::string("live"), SqlBlob{0xaa, 0x01}, std::int64_t{10},
                                  std::int64_t{20}, SqlNull{}}}));
  // m1's attachments text must come through unchanged, and the row must have seven columns,
  // without deleted_at.
  EXPECT_EQ(backend_query(*db, "SELECT * FROM messages").value(),
            (std::vector<SqlRow>{{std::string("m1"), std::string("live"), SqlNull{},
                                  std::string("self"), SqlBlob{0xc0, 0x01},
                                  std::string("[{\"id\":\"a\"}]"), std::int64_t{30}}}));
  // The rebuild switches enforcement off for a while, so this checks that it is on again after
  // success.
  EXPECT_EQ(backend_query_row(*db, "PRAGMA foreign_keys").value(), SqlRow{std::int64_t{1}});
}

TEST_F(ChatSchemaTest, FailedRebuildKeepsVersion4AndRestoresForeignKeys) {
  // The version 4 table accepts the sender 'bot', but the CHECK on messages_v5 does not, so the
  // copy fails after both new tables have been created.
  make_file(std::string(kV4Layout) +
            "INSERT INTO sessions VALUES ('s', x'aa', 1, 2, NULL);"
            "INSERT INTO messages VALUES ('m', 's', NULL, 'bot', x'00', NULL, 3, NULL);");
  auto db = open();
  auto result = migrate_chat_schema(*db);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ChatDbError::Code::Sqlite);
  EXPECT_EQ(version(*db), 4);
  // No sessions_v5 or messages_v5 may remain: the rollback undoes the table creation too.
  EXPECT_EQ(names(*db, "table"), (std::vector<std::string>{"messages", "sessions"}));
  EXPECT_EQ(backend_query_row(*db, "PRAGMA foreign_keys").value(), SqlRow{std::int64_t{1}});
}

TEST_F(ChatSchemaTest, Version5And6GainWhatTheyLack) {
  make_file(kV5Layout);
  {
    auto db = open();
    ASSERT_TRUE(migrate_chat_schema(*db));
    expect_current(*db);
    // The trailing NULL is the conversation_state column added by the step to 6.
    EXPECT_EQ(backend_query(*db, "SELECT * FROM sessions").value(),
              (std::vector<SqlRow>{{std::string("s1"), SqlBlob{1, 2}, std::int64_t{1},
                                    std::int64_t{2}, SqlNull{}}}));
    EXPECT_EQ(backend_query(*db, "SELECT count(*) FROM messages").value(),
              (std::vector<SqlRow>{{std::int64_t{1}}}));
    // Turns the finished file back into a version 6 one. Dropping tool_turns removes its index as
    // well, so the second migration has to recreate both tables and that index.
    ASSERT_TRUE(backend_execute_batch(*db, "DROP TABLE tool_turns; DROP TABLE todos;"
                                           "PRAGMA user_version = 6;"));
  }
  auto db = open();
  ASSERT_TRUE(migrate_chat_schema(*db));
  expect_current(*db);
}

TEST_F(ChatSchemaTest, FailedVersion5StepKeepsVersion5) {
  // The column is already there while the version still says 5, so ALTER TABLE fails on a
  // duplicate column name.
  make_file(std::string(kV5Layout) + "ALTER TABLE sessions ADD COLUMN conversation_state BLOB;");
  auto db = open();
  auto result = migrate_chat_schema(*db);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ChatDbError::Code::Sqlite);
  EXPECT_NE(result.error().text().find("conversation_state"), std::string::npos);
  EXPECT_EQ(version(*db), 5);
  EXPECT_EQ(names(*db, "table"), (std::vector<std::string>{"messages", "sessions"}));
}

TEST_F(ChatSchemaTest, UnknownVersionsAreRefusedUntouched) {
  // 7 lies between supported versions, 9 and 100 are above the current one, and -1 is below zero.
  for (std::int64_t v : {7, 9, 100, -1}) {
    // Starts each round with a new file. The connection of the round before was closed at the end
    // of its loop body.
    fs::remove(dir_ / "chat.db");
    make_file(fmt::format("CREATE TABLE keep (x); PRAGMA user_version = {};", v));
    auto db = open();
    auto result = migrate_chat_schema(*db);
    ASSERT_FALSE(result) << v;
    EXPECT_EQ(result.error().text(), fmt::format("migration error: unsupported schema version {}", v));
    EXPECT_EQ(chat_db_error_to_command_error(result.error()).name, std::nullopt);
    EXPECT_EQ(version(*db), v);
    EXPECT_EQ(names(*db, "table"), std::vector<std::string>{"keep"});
  }
}

TEST_F(ChatSchemaTest, UnversionedTablesOfAnotherLayoutAreRefusedUntouched) {
  make_file(std::string(kV4Layout) + "PRAGMA user_version = 0;");
  auto db = open();
  const auto before = layout(*db);
  auto result = migrate_chat_schema(*db);
  ASSERT_FALSE(result);
  // messages differs too, but sessions is checked first and the check stops at the first mismatch.
  EXPECT_EQ(result.error().text(),
            "migration error: table sessions has an unknown layout at schema version 0");
  EXPECT_EQ(layout(*db), before);
  EXPECT_EQ(version(*db), 0);
}

TEST_F(ChatSchemaTest, InterruptedCreationIsCompleted) {
  {
    auto db = open();
    ASSERT_TRUE(migrate_chat_schema(*db));
    // Imitates a creation that stopped early: three tables have the current layout, one is missing
    // and the version is still 0.
    ASSERT_TRUE(backend_execute_batch(*db, "DROP TABLE tool_turns; PRAGMA user_version = 0;"));
  }
  auto db = open();
  ASSERT_TRUE(migrate_chat_schema(*db));
  expect_current(*db);
}

}  // namespace
}  // namespace avno::db
