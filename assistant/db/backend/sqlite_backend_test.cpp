/*
 * Runs the SQLite backend against real database files and compares results, error codes and exact
 * error texts. A fixture gives each test its own folder, in which the test opens one or more
 * backends. Single statements and their refusals come first, then transactions: commit, rollback,
 * a failing COMMIT, a connection stuck inside a transaction, an exception and competing threads.
 * Calls that take the backend lock the connection themselves, so transaction bodies work only
 * through the connection handed to them.
 */
#include "assistant/db/backend/sqlite_backend.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace avno::db {
namespace {

namespace fs = std::filesystem;

class SqliteBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keep the folders apart when several test processes run at once.
    dir_ = fs::temp_directory_path() /
           ("avno_backend_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids recur, so a folder left by an aborted run could still hold a chat.db whose
    // tables would make CREATE TABLE fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Runs after the test body has ended, so backends held in its local variables are already closed
  // when their files go.
  void TearDown() override { fs::remove_all(dir_); }

  // A failed open is recorded as a test failure and yields null. Calling it again with the same
  // name opens the same file, which the reopening test relies on.
  std::unique_ptr<SqliteBackend> open(const std::string& name = "chat.db") {
    auto backend = open_sqlite_connection((dir_ / name).string());
    EXPECT_TRUE(backend) << (backend ? "" : backend.error().text());
    return backend ? std::move(*backend) : nullptr;
  }

  // The table name is joined into the text because SQLite cannot bind identifiers. The first
  // value() unwraps the result, the second the optional row; either throws when there is nothing
  // to unwrap.
  std::int64_t count(SqliteBackend& db, std::string_view table) {
    auto row = backend_query_row(db, "SELECT count(*) FROM " + std::string(table));
    return row_integer(row.value().value(), 0).value();
  }

  fs::path dir_;
};

TEST_F(SqliteBackendTest, OpensNewFilesWithTheConnectionSettings) {
  // SQLite creates a missing file but not missing folders, so this open fails, and not with a
  // read-only code.
  auto missing_folder = open_sqlite_connection((dir_ / "no" / "such" / "chat.db").string());
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().code, ChatDbError::Code::Sqlite);

  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_TRUE(fs::exists(dir_ / "chat.db"));
  auto version = backend_query_row(*db, "PRAGMA user_version;").value();
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, SqlRow{std::int64_t{0}});
  EXPECT_EQ(backend_query_row(*db, "PRAGMA foreign_keys").value(), SqlRow{std::int64_t{1}});
  EXPECT_EQ(backend_query_row(*db, "PRAGMA secure_delete").value(), SqlRow{std::int64_t{1}});
}

TEST_F(SqliteBackendTest, ValuesRoundTripByStorageType) {
  auto db = open();
  // Columns without a declared type have no affinity that converts, so each cell keeps the storage
  // class it was bound with.
  ASSERT_TRUE(backend_execute_batch(*db, "CREATE TABLE t (a, b, c, d);"));
  // SQLite binds a blob with a null data pointer as NULL, and an empty vector may have such a
  // pointer, so the empty blob needs its own check.
  const std::vector<SqlValue> values = {SqlNull{}, std::int64_t{-7}, std::string(""), SqlBlob{}};
  EXPECT_EQ(backend_execute(*db, "INSERT INTO t VALUES (?, ?, ?, ?)", values).value(), 1);
  // Covers the upper integer limit, text whose byte count (6) differs from its character count
  // (5), and a blob starting with a zero byte.
  const std::vector<SqlValue> more = {std::int64_t{INT64_MAX}, std::string("héllo"),
                                      SqlBlob{0, 255}, SqlNull{}};
  EXPECT_EQ(backend_execute(*db, "INSERT INTO t VALUES (?, ?, ?, ?);", more).value(), 1);
  auto rows = backend_query(*db, "SELECT a, b, c, d FROM t ORDER BY rowid").value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], values);  // an empty blob stays a blob, an empty text a text
  EXPECT_EQ(rows[1], more);
  // Finding no row is a success that holds an empty optional, not an error.
  EXPECT_EQ(backend_query_row(*db, "SELECT a FROM t WHERE 0").value(), std::nullopt);
  EXPECT_EQ(backend_execute(*db, "UPDATE t SET a = 1").value(), 2);
}

TEST_F(SqliteBackendTest, RefusesWhatTheValueModelAndStatementRulesExclude) {
  auto db = open();
  // Row 1 holds a real in b. Row 2 holds a text made of the single byte FF, which is not valid
  // UTF-8; the cast relabels the bytes without checking them.
  ASSERT_TRUE(backend_execute_batch(*db, "CREATE TABLE t (a, b); INSERT INTO t VALUES (1, 2.5);"
                                         "INSERT INTO t VALUES (CAST(x'ff' AS TEXT), 1);"));
  auto real = backend_query(*db, "SELECT a, b FROM t WHERE rowid = 1");
  ASSERT_FALSE(real);
  EXPECT_EQ(real.error().text(), "unsupported value type: real");

  struct Case {
    DbResult<std::int64_t> result;
    std::string_view what;
  };
  // All six calls run while the array is being built, before the loop looks at the first result.
  const Case cases[] = {
      {backend_execute(*db, "SELECT a FROM t"), "execute of a row-returning statement"},
      {backend_execute(*db, "INSERT INTO t VALUES (1, 1); INSERT INTO t VALUES (2, 2);"),
       "two statements"},
      {backend_execute(*db, "   "), "empty SQL"},
      {backend_execute(*db, "INSERT INTO t VALUES (?, ?)", {std::int64_t{1}}), "too few parameters"},
      {backend_execute(*db, "INSERT INTO t VALUES (1, 1)", {std::int64_t{1}}), "too many parameters"},
      {backend_execute(*db, "INSERT INTO nowhere VALUES (1)"), "prepare error"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().code, ChatDbError::Code::Sqlite) << c.what;
  }
  auto bad_text = backend_query(*db, "SELECT a FROM t WHERE rowid = 2");
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().code, ChatDbError::Code::Sqlite);

  // Only the two setup rows remain; had the first half of the two-statement case run, the count
  // would be 3.
  EXPECT_EQ(count(*db, "t"), 2);  // nothing of the refused statements ran
  EXPECT_EQ(backend_query(*db, "SELECT a FROM t WHERE rowid = 1").value().size(), 1u);
  // The same text that backend_execute refused is valid as a batch: 2 rows plus 2 give 4.
  ASSERT_TRUE(backend_execute_batch(*db, "INSERT INTO t VALUES (1, 1); INSERT INTO t VALUES (2, 2);"));
  EXPECT_EQ(count(*db, "t"), 4);
}

TEST_F(SqliteBackendTest, BatchStopsAtTheFirstFailureKeepingEarlierStatements) {
  auto db = open();
  // No transaction surrounds the batch, so each statement commits by itself. The third fails, the
  // fourth is never reached, and one row remains.
  auto result = backend_execute_batch(
      *db, "CREATE TABLE a (x); INSERT INTO a VALUES (1); INSERT INTO missing VALUES (1); "
           "INSERT INTO a VALUES (2);");
  ASSERT_FALSE(result);
  EXPECT_EQ(count(*db, "a"), 1);
}

TEST_F(SqliteBackendTest, OctetLengthIsAvailable) {
  auto db = open();
  // The é takes two bytes in UTF-8, so the second result is 3, not 2; the number is measured as
  // the text "12345", giving 5.
  auto row = backend_query_row(*db, "SELECT octet_length(x'0102'), octet_length('hé'), "
                                    "octet_length(NULL), octet_length(12345)")
                 .value();
  EXPECT_EQ(*row, (SqlRow{std::int64_t{2}, std::int64_t{3}, SqlNull{}, std::int64_t{5}}));
}

TEST_F(SqliteBackendTest, ReadOnlyFilesFailAsReadonlyDatabase) {
  // The temporary backend ends with this statement, so the writing connection is closed before the
  // read-only one opens.
  ASSERT_TRUE(backend_execute_batch(*open(), "CREATE TABLE t (x);"));
  // The file: form is understood because the backend opens with the URI flag; mode=ro then narrows
  // the access to reading.
  auto ro = open_sqlite_connection("file:" + (dir_ / "chat.db").string() + "?mode=ro");
  ASSERT_TRUE(ro);
  auto write = backend_execute_batch(**ro, "CREATE TABLE u (x);");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().text(), "database is readonly");
  // Whether SQLite refuses BEGIN IMMEDIATE or only the INSERT, the caller must see the same error
  // code.
  auto tx = run_immediate_transaction(**ro, [](SqliteConnection& c) -> DbResult<void> {
    if (auto ok = run_sqlite_execute(c, "INSERT INTO t VALUES (1)"); !ok) return std::unexpected(ok.error());
    return {};
  });
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error().code, ChatDbError::Code::ReadonlyDatabase);
}

TEST_F(SqliteBackendTest, TransactionsCommitOrRollBackWhole) {
  auto db = open();
  ASSERT_TRUE(backend_execute_batch(*db, "CREATE TABLE t (x INTEGER PRIMARY KEY);"));
  auto committed = run_immediate_transaction(*db, [](SqliteConnection& c) -> DbResult<std::int64_t> {
    return run_sqlite_execute(c, "INSERT INTO t VALUES (1)");
  });
  EXPECT_EQ(committed.value(), 1);

  // The INSERT succeeds before the body reports failure, so a count of 1 afterwards proves that
  // the row with 2 was rolled back.
  auto failed = run_immediate_transaction(*db, [](SqliteConnection& c) -> DbResult<void> {
    if (auto ok = run_sqlite_execute(c, "INSERT INTO t VALUES (2)"); !ok) return std::unexpected(ok.error());
    return std::unexpected(ChatDbError::row("body failed"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "row error: body failed");
  EXPECT_EQ(count(*db, "t"), 1);

  // A deferred foreign key makes COMMIT itself fail; that error is the result.
  ASSERT_TRUE(backend_execute_batch(
      *db, "CREATE TABLE child (p REFERENCES t(x) DEFERRABLE INITIALLY DEFERRED);"));
  // No row 99 exists in t, but the INSERT passes because the check waits for COMMIT. The failed
  // COMMIT leaves the transaction open, and the clean-up rolls it back, so child ends up empty.
  auto commit_failed = run_immediate_transaction(*db, [](SqliteConnection& c) -> DbResult<void> {
    if (auto ok = run_sqlite_execute(c, "INSERT INTO child VALUES (99)"); !ok) return std::unexpected(ok.error());
    return {};
  });
  ASSERT_FALSE(commit_failed);
  EXPECT_EQ(commit_failed.error().code, ChatDbError::Code::Sqlite);
  EXPECT_EQ(count(*db, "child"), 0);
  // A rollback that worked does not retire the connection: the next write is accepted.
  EXPECT_TRUE(backend_execute(*db, "INSERT INTO t VALUES (3)"));
}

// Denies ROLLBACK so that a failed transaction stays open.
int deny_rollback(void*, int action, const char* arg, const char*, const char*, const char*) {
  // The null test must come before the string_view is built, which needs a valid pointer. BEGIN
  // and INSERT still pass.
  return action == SQLITE_TRANSACTION && arg && std::string_view(arg) == "ROLLBACK" ? SQLITE_DENY
                                                                                   : SQLITE_OK;
}

TEST_F(SqliteBackendTest, AnUnfinishedTransactionRetiresTheConnection) {
  auto db = open();
  ASSERT_TRUE(backend_execute_batch(*db, "CREATE TABLE t (x);"));
  {
    // The inner block releases the guard before the transaction below asks for the same lock.
    auto guard = sqlite_connection_lock(*db);
    ASSERT_TRUE(guard);
    // SQLite consults the authorizer while preparing a statement, and the backend prepares each
    // one per call, so the later ROLLBACK is caught.
    sqlite3_set_authorizer(guard->connection().handle(), deny_rollback, nullptr);
  }
  // The caller gets the body's error, not that of the denied ROLLBACK, whose outcome is ignored.
  auto failed = run_immediate_transaction(*db, [](SqliteConnection& c) -> DbResult<void> {
    (void)run_sqlite_execute(c, "INSERT INTO t VALUES (1)");
    return std::unexpected(ChatDbError::row("body failed"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "row error: body failed");
  const std::string refusal =
      "unsupported operation: sqlite connection has an unfinished transaction; reopen the database";
  EXPECT_EQ(backend_query(*db, "SELECT 1").error().text(), refusal);
  EXPECT_EQ(backend_execute_batch(*db, "SELECT 1").error().text(), refusal);
  // This body would succeed, so the error can only come from the lock step, before BEGIN.
  auto again = run_immediate_transaction(*db, [](SqliteConnection&) -> DbResult<void> { return {}; });
  EXPECT_EQ(again.error().text(), refusal);
}

TEST_F(SqliteBackendTest, AnExceptionInsideATransactionRollsBackAndPoisonsTheLock) {
  auto db = open();
  ASSERT_TRUE(backend_execute_batch(*db, "CREATE TABLE t (x);"));
  // The clean-up object is declared after the guard, so unwinding rolls back first and releases,
  // and thereby poisons, the lock second.
  EXPECT_THROW(run_immediate_transaction(*db,
                                         [](SqliteConnection& c) -> DbResult<void> {
                                           (void)run_sqlite_execute(c, "INSERT INTO t VALUES (1)");
                                           throw std::runtime_error("fault");
                                         }),
               std::runtime_error);
  const std::string refusal = "unsupported operation: sqlite connection lock poisoned";
  EXPECT_EQ(backend_query(*db, "SELECT 1").error().text(), refusal);
  EXPECT_EQ(sqlite_connection_lock(*db).error().text(), refusal);
  // The poison lives in the backend object, not in the file, so closing it and opening again gives
  // a usable backend.
  db.reset();
  auto reopened = open();
  EXPECT_EQ(count(*reopened, "t"), 0);  // the insert was rolled back
}

TEST_F(SqliteBackendTest, TransactionsFromManyThreadsNeverInterleave) {
  auto db = open();
  ASSERT_TRUE(backend_execute_batch(*db, "CREATE TABLE c (n INTEGER); INSERT INTO c VALUES (0);"));
  constexpr int kThreads = 4, kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        // The new value depends on the one read, so two interleaved rounds would lose an
        // increment; 4 threads of 25 rounds must end at exactly 100.
        auto ok = run_immediate_transaction(*db, [](SqliteConnection& c) -> DbResult<void> {
          auto row = query_first_row(c, "SELECT n FROM c");
          if (!row) return std::unexpected(row.error());
          const auto n = row_integer(**row, 0).value();
          if (auto w = run_sqlite_execute(c, "UPDATE c SET n = ?", {n + 1}); !w)
            return std::unexpected(w.error());
          return {};
        });
        EXPECT_TRUE(ok);
      }
    });
  }
  // The threads use db by reference and must finish before the final read and before db ends.
  for (auto& t : threads) t.join();
  EXPECT_EQ(backend_query_row(*db, "SELECT n FROM c").value(), SqlRow{std::int64_t{kThreads * kRounds}});
}

}  // namespace
}  // namespace avno::db
