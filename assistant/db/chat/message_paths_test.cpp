// The path checks on a real database file.
#include "assistant/db/chat/message_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "assistant/db/chat/chat_messages.h"
#include "assistant/db/chat/chat_sessions.h"

namespace avno::db {
namespace {

namespace fs = std::filesystem;

// Writes n big-endian into the last four bytes, so distinct numbers give distinct identifiers: 258
// ends in 00 00 01 02. Bytes 6 and 8 carry the version 4 and variant bits of a regular UUID.
json::Uuid nth(std::uint32_t n) {
  json::Uuid id;
  for (int i = 0; i < 4; ++i) id.bytes[12 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  return id;
}

class MessagePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time in separate directories;
    // leftovers under the same name are removed first.
    dir_ = fs::temp_directory_path() / ("avno-paths-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = open_chat_db(dir_ / kChatDbFile, core::SecretBytes(std::vector<std::uint8_t>(32, 3))).value();
    session_ = create_session(*db_, "s").value();
  }
  void TearDown() override {
    // The database is let go before its directory is deleted, so that its files are not removed
    // under an open connection.
    db_.reset();
    fs::remove_all(dir_);
  }

  // A chain 1 <- 2 <- ... <- n (message k's parent is k-1), inserted in one transaction.
  void chain(std::uint32_t n, std::optional<json::Uuid> first_parent = std::nullopt) {
    // One transaction for the whole chain keeps the 20001 inserts of the longest test from each
    // paying for a commit.
    auto done = run_immediate_transaction(db_->backend(), [&](SqliteConnection& c) -> DbResult<void> {
      for (std::uint32_t k = 1; k <= n; ++k) {
        StoredMessage m{nth(k), session_.session_uuid, k == 1 ? first_parent : std::optional(nth(k - 1)),
                        MessageSender::Self, "m", {}, k};
        if (auto r = insert_message_row(c, m, db_->key()); !r) return r;
      }
      return {};
    });
    ASSERT_TRUE(done) << done.error().text();
  }

  // Holds the connection lock for as long as `f` runs, which gives the functions under test the
  // locked connection they expect from their caller.
  template <class F>
  auto locked(F f) {
    auto guard = sqlite_connection_lock(db_->backend());
    return f(guard->connection());
  }

  // Captures messages 1 to n through the same state and tool turn queries that the check uses
  // later, so an untouched database compares equal. Messages 1 to n have to be stored already,
  // since the results are dereferenced directly.
  HistorySnapshot snapshot(std::uint32_t n) {
    return locked([&](SqliteConnection& c) {
      HistorySnapshot s{session_.session_uuid, SqlNull{}, {}, {}, {}};
      for (std::uint32_t k = 1; k <= n; ++k) {
        s.message_uuids.push_back(nth(k));
        s.message_rows.push_back(
            **query_first_row(c, std::string("SELECT ") + kMessageColumns + " FROM messages WHERE message_uuid = ?",
                              {nth(k).to_string()}));
      }
      s.raw_state = **select_conversation_state(c, session_.session_uuid);
      s.tool_turn_rows = *select_reply_tool_turns(c, s.message_uuids);
      return s;
    });
  }

  fs::path dir_;
  std::shared_ptr<ChatDb> db_;
  StoredSession session_;
};

TEST_F(MessagePathsTest, PathContainsWalksAtMost20000Messages) {
  chain(20001);
  struct Case {
    std::uint32_t start, target;
    bool expected;
  };
  // The cases sit on both sides of the limit: from 20000 the query yields exactly 20000 rows and
  // is searched, from 20001 it yields 20001 and is answered true without a search. Message 20001
  // is a child of 20000, not an ancestor, hence the false.
  const Case cases[] = {
      {20000, 1, true},       // the full path of 20000 messages holds the target
      {20000, 20001, false},  // known path without the target
      {5, 5, true},           // start itself
      {20001, 20005, true},   // longer than 20000: no answer but true
      {99999, 1, true},       // unknown start
  };
  for (const Case& c : cases)
    EXPECT_EQ(locked([&](SqliteConnection& conn) { return path_contains(conn, nth(c.start), nth(c.target)); }).value(),
              c.expected)
        << c.start << " -> " << c.target;
}

TEST_F(MessagePathsTest, ACycleAnswersTrue) {
  chain(3, nth(3));  // 1's parent is 3
  // The walk goes 3, 2, 1, 3 and so on until the row limit. Message 42 is not stored, so the true
  // can only come from the limit and not from a match.
  EXPECT_TRUE(locked([&](SqliteConnection& c) { return path_contains(c, nth(3), nth(42)); }).value());
}

TEST_F(MessagePathsTest, LoadingByIdsKeepsToTheBudget) {
  chain(2);
  const auto cost = locked([&](SqliteConnection& c) {
    return std::get<std::int64_t>((**query_first_row(c, "SELECT SUM(octet_length(text)) FROM messages"))[0]);
  });
  // Message 77 is not stored and costs nothing, so a budget of exactly the two texts is enough and
  // ends at 0.
  std::int64_t budget = cost;
  auto exact = locked([&](SqliteConnection& c) { return load_messages_by_ids(c, {nth(1), nth(2), nth(77)}, budget); });
  ASSERT_TRUE(exact && *exact);
  EXPECT_EQ((*exact)->size(), 2u);
  EXPECT_EQ(budget, 0);
  // One byte too few must give none and leave the budget untouched.
  budget = cost - 1;
  auto over = locked([&](SqliteConnection& c) { return load_messages_by_ids(c, {nth(1), nth(2)}, budget); });
  ASSERT_TRUE(over);
  EXPECT_FALSE(*over);
  EXPECT_EQ(budget, cost - 1);
}

TEST_F(MessagePathsTest, SnapshotMatchesUntilThePathChanges) {
  chain(250);  // compared in chunks of 100, 100 and 50
  const HistorySnapshot captured = snapshot(250);
  auto matches = [&](bool compare_state) {
    return locked([&](SqliteConnection& c) { return snapshot_matches(c, captured, compare_state); }).value();
  };
  EXPECT_TRUE(matches(true));
  // The new message hangs below the last captured one, outside the path that is compared.
  ASSERT_TRUE(insert_message(*db_, session_.session_uuid, "self", "later", nth(250), {}));
  EXPECT_TRUE(matches(true));  // added messages do not count

  ASSERT_TRUE(backend_execute(db_->backend(), "UPDATE sessions SET conversation_state = X'01' WHERE session_uuid = ?",
                              {session_.session_uuid.to_string()}));
  // Only the state differs at this point, so the two calls show that compare_state alone decides
  // whether it matters.
  EXPECT_FALSE(matches(true));
  EXPECT_TRUE(matches(false));

  // A rewritten message anywhere in the path is a change.
  ASSERT_TRUE(backend_execute(db_->backend(), "UPDATE messages SET created_at = 0 WHERE message_uuid = ?", {nth(230).to_string()}));
  // Message 230 has index 229 and falls in the third chunk, which shows that the comparison goes
  // on past the first 100.
  EXPECT_FALSE(matches(false));
}

TEST_F(MessagePathsTest, AStoredParentOfTheFirstMessageOrADeletedSessionIsAChange) {
  chain(3);
  HistorySnapshot from_second = snapshot(3);
  // Identifier and row are both removed so that the lengths still agree. The path now begins at
  // message 2, whose parent, message 1, is stored, and that is what makes the check fail.
  from_second.message_uuids.erase(from_second.message_uuids.begin());
  from_second.message_rows.erase(from_second.message_rows.begin());
  EXPECT_FALSE(locked([&](SqliteConnection& c) { return snapshot_matches(c, from_second, false); }).value());

  const HistorySnapshot whole = snapshot(3);
  ASSERT_TRUE(delete_session(*db_, session_.session_uuid));
  EXPECT_FALSE(locked([&](SqliteConnection& c) { return snapshot_matches(c, whole, false); }).value());
}

TEST_F(MessagePathsTest, InsertWithAnExpectedHistoryRefusesAChangedConversation) {
  chain(2);
  const HistorySnapshot captured = snapshot(2);
  auto insert = [&](std::optional<json::Uuid> parent) {
    return insert_message(*db_, session_.session_uuid, "other", "reply", parent, {}, &captured);
  };
  // Nothing stored has changed yet; the insert is refused because message 1 is not the end of the
  // captured path.
  auto wrong_parent = insert(nth(1));
  ASSERT_FALSE(wrong_parent);
  EXPECT_EQ(wrong_parent.error().code, ChatDbError::Code::ConversationChanged);
  ASSERT_TRUE(insert(nth(2)));
  // The reply just inserted does not disturb the snapshot, so the next refusal comes from the
  // missing message 1.
  ASSERT_TRUE(backend_execute(db_->backend(), "DELETE FROM messages WHERE message_uuid = ?", {nth(1).to_string()}));
  EXPECT_EQ(insert(nth(2)).error().code, ChatDbError::Code::ConversationChanged);
  // Message 2 and the one accepted reply remain; the refused inserts left no row.
  EXPECT_EQ(list_messages(*db_, session_.session_uuid).value().size(), 2u);
}

}  // namespace
}  // namespace avno::db
