// The to-do list on a real database file.
#include "assistant/db/chat/todo_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace avno::db {
namespace {

namespace fs = std::filesystem;

// Each test has a fresh database, a clock it can move and a count of listener calls. The count is
// as much under test as the data: a refused or empty change must not raise it.
class TodoStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("avno-todostore-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto opened = open_chat_db(dir_ / kChatDbFile, core::SecretBytes(std::vector<std::uint8_t>(32, 7)));
    ASSERT_TRUE(opened) << opened.error().text();
    db_ = *opened;
    // Reads the member at each call, so assigning now_us_ is enough to move time for later
    // operations.
    db_->set_clock([this] { return now_us_; });
    db_->set_change_listener([this] { ++notified_; });
  }
  void TearDown() override {
    db_.reset();
    fs::remove_all(dir_);
  }
  records::Todo create(const char* title, std::optional<std::int64_t> due = std::nullopt) {
    auto todo = create_todo(*db_, title, due);
    EXPECT_TRUE(todo) << todo.error().text();
    return *todo;
  }
  // Gives the name that commands report for the error, so tests compare a fixed code instead of a
  // message. An error without a name gives an empty string.
  std::string refusal(const ChatDbError& error) { return chat_db_error_to_command_error(error).name.value_or(""); }

  fs::path dir_;
  std::shared_ptr<ChatDb> db_;
  // The 999 microseconds show that times are cut and not rounded: the expected stamp is 5000,
  // where rounding would give 5001.
  std::int64_t now_us_ = 5'000'999;
  int notified_ = 0;
};

TEST_F(TodoStoreTest, CreateStampsOneTimeAndStoresOnlyIdAndTimeInClear) {
  // The title covers three steps of normalising: outer spaces go, inner runs become one space, and
  // the first letter is raised.
  const records::Todo todo = create("  call   mum ", 42);
  EXPECT_EQ(todo.title, "Call mum");
  EXPECT_EQ(todo.due_at_ms, 42);
  EXPECT_EQ(todo.created_at_ms, 5000);
  EXPECT_EQ(todo.updated_at_ms, 5000);
  EXPECT_EQ(todo.version, 1u);
  EXPECT_EQ(notified_, 1);
  auto row = backend_query_row(db_->backend(), "SELECT todo_id, created_at, record FROM todos");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(std::get<std::string>((**row)[0]), todo.id.to_string());
  EXPECT_EQ(std::get<std::int64_t>((**row)[1]), 5000);
  const auto& blob = std::get<SqlBlob>((**row)[2]);
  // Searches the raw bytes for the title, which must not be readable in the stored record.
  EXPECT_EQ(std::string(blob.begin(), blob.end()).find("Call mum"), std::string::npos);
  EXPECT_EQ(get_todo_record(*db_, todo.id).value(), todo);

  // Only white space, so nothing is left after normalising. The checks below show that the refusal
  // neither notifies nor adds a row.
  auto missing = create_todo(*db_, " \t ", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(refusal(missing.error()), "refused.title_missing");
  EXPECT_EQ(notified_, 1);
  EXPECT_EQ(list_todos(*db_)->size(), 1u);
}

TEST_F(TodoStoreTest, UpdateWritesOnlyRealChangesAndChecksTheVersion) {
  const records::Todo todo = create("Milk", 10);
  now_us_ = 9'000'000;
  // Equal to the stored to-do once normalised. Nothing is written although the clock has moved, so
  // version 1 is still right for the next update.
  auto same = update_todo(*db_, todo.id, 1, "  milk ", 10);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, todo);
  EXPECT_EQ(notified_, 1);

  auto undated = update_todo(*db_, todo.id, 1, "Milk", std::nullopt);
  ASSERT_TRUE(undated);
  EXPECT_EQ(undated->due_at_ms, std::nullopt);
  EXPECT_EQ(undated->version, 2u);
  EXPECT_EQ(undated->updated_at_ms, 9000);
  EXPECT_EQ(undated->created_at_ms, 5000);
  EXPECT_EQ(notified_, 2);

  // The update before raised the version to 2, so 1 is now out of date.
  auto stale = update_todo(*db_, todo.id, 1, "Oat milk", std::nullopt);
  ASSERT_FALSE(stale);
  EXPECT_EQ(refusal(stale.error()), "refused.todo_changed");
  // The title is judged before the to-do is read.
  auto blank = update_todo(*db_, todo.id, 1, "", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(refusal(blank.error()), "refused.title_missing");
  auto unknown = update_todo(*db_, *json::Uuid::parse("00000000-0000-4000-8000-000000000001"), 1, "x", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "Todo not found: 00000000-0000-4000-8000-000000000001");
  // The stale, blank and unknown requests all failed, and the to-do is still exactly as the one
  // successful update left it.
  EXPECT_EQ(get_todo_record(*db_, todo.id)->value(), *undated);
  EXPECT_EQ(notified_, 2);

  // The creation time column stays when the record is rewritten.
  auto row = backend_query_row(db_->backend(), "SELECT created_at FROM todos");
  EXPECT_EQ(std::get<std::int64_t>((**row)[0]), 5000);
}

TEST_F(TodoStoreTest, CompletingTwiceKeepsTheFirstTimeAndReopeningClearsIt) {
  const records::Todo todo = create("Bins");
  now_us_ = 6'000'000;
  auto done = set_todo_completed(*db_, todo.id, 1, true);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->completed_at_ms, 6000);
  EXPECT_EQ(done->version, 2u);
  now_us_ = 7'000'000;
  // Passes the current version, so the call gets past the version check and reaches the test for
  // an unchanged state. The completion time stays 6000, not 7000.
  auto again = set_todo_completed(*db_, todo.id, 2, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *done);
  EXPECT_EQ(notified_, 2);
  // Version 2 still holds, because the repeated completion wrote nothing.
  auto reopened = set_todo_completed(*db_, todo.id, 2, false);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->completed_at_ms, std::nullopt);
  EXPECT_EQ(reopened->version, 3u);
  EXPECT_EQ(reopened->updated_at_ms, 7000);
  EXPECT_EQ(notified_, 3);
}

TEST_F(TodoStoreTest, DeleteChecksVersionAndExistence) {
  const records::Todo todo = create("Bins");
  auto stale = delete_todo(*db_, todo.id, 2);
  ASSERT_FALSE(stale);
  EXPECT_EQ(refusal(stale.error()), "refused.todo_changed");
  EXPECT_TRUE(delete_todo(*db_, todo.id, 1));
  // The same version as in the successful deletion now gives NotFound, as existence is checked
  // before the version.
  auto twice = delete_todo(*db_, todo.id, 1);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "Todo not found: " + todo.id.to_string());
  EXPECT_TRUE(list_todos(*db_)->empty());
}

TEST_F(TodoStoreTest, ListComesInListOrderAndFailsWholeOnADamagedRecord) {
  const records::Todo undated = create("Undated");
  // 1000 microseconds are one millisecond, the smallest step that gives the next to-do a different
  // creation time. The four get 5000 to 5003.
  now_us_ += 1000;
  const records::Todo due10 = create("Ten", 10);
  now_us_ += 1000;
  const records::Todo due5 = create("Five", 5);
  now_us_ += 1000;
  const records::Todo undated2 = create("Undated two");
  auto list = list_todos(*db_);
  ASSERT_TRUE(list);
  std::vector<std::string> titles;
  for (const auto& t : *list) titles.push_back(t.title);
  // Dated to-dos come first, earliest due time leading, although "Ten" was created before "Five".
  // Undated ones follow in order of creation.
  EXPECT_EQ(titles, (std::vector<std::string>{"Five", "Ten", "Undated", "Undated two"}));

  // Damages one record out of four, and the whole list must fail. This value is still a blob, so
  // it fails on opening; the text stored next is already refused by its column type, which gives
  // the Row error.
  ASSERT_TRUE(backend_execute(db_->backend(), "UPDATE todos SET record = ? WHERE todo_id = ?",
                              {SqlBlob(40, 1), due10.id.to_string()}));
  EXPECT_FALSE(list_todos(*db_));
  ASSERT_TRUE(backend_execute(db_->backend(), "UPDATE todos SET record = 'text' WHERE todo_id = ?",
                              {due10.id.to_string()}));
  auto text = list_todos(*db_);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, ChatDbError::Code::Row);
}

}  // namespace
}  // namespace avno::db
