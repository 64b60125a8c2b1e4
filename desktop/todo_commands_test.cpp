// The to-do commands end to end through `avno --headless`, on a real database file in a
// temporary home folder.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "assistant/db/chat/todo_store.h"
#include "assistant/db/chat/tool_turn_store.h"
#include "desktop/commands/chat_db/crypto_commands.h"
#include "libs/core/base64.h"
#include "desktop/headless_driver.h"
#include "libs/json/reader.h"

namespace avno::desktop {
namespace {

namespace fs = std::filesystem;

// Each test drives its own program through call(), in a home folder named after the process id and
// the test, so tests running side by side do not share a database. Answers are compared as text:
// "ok:" or "err:" followed by JSON. The database starts closed, and a test that needs it calls
// open() or sends chat_db_open itself.
class TodoCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("avno-todo-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    avno_ = std::make_unique<testing::HeadlessDriver>(home_);
  }
  void TearDown() override {
    // The driver goes before the folder does, so that its program is not left working on a deleted
    // home.
    avno_.reset();
    fs::remove_all(home_);
  }
  // The key is new for each test and is not handed back. A failed ASSERT here leaves only this
  // helper, and the test body goes on.
  void open() {
    const std::string key = chat_db::chat_crypto_generate_key();
    ASSERT_EQ(call(R"("cmd":"chat_db_open","args":{"input":{"keyB64":")" + key + R"(","recoveryKeysB64":[]}})"),
              "ok:true");
  }
  std::string call(const std::string& body) { return avno_->call(body); }
  // "todo-changed" events seen since the last look (they arrive before the call's answer).
  int changes() {
    const auto n = std::count_if(avno_->other_lines.begin(), avno_->other_lines.end(),
                                 [](const std::string& line) { return line.find("\"todo-changed\"") != std::string::npos; });
    // Clearing makes the next count start from here. It drops the other collected lines as well,
    // so a test that wants those must read them first.
    avno_->other_lines.clear();
    return static_cast<int>(n);
  }
  // Skips the three characters of "ok:" and returns the member as JSON text: a null reads "null",
  // a string keeps its quotes. A missing member or an answer that does not parse gives an empty
  // string.
  static std::string field(const std::string& answer, const char* name) {
    auto v = json::parse(answer.substr(3));
    if (!v || v->find(name) == nullptr) return "";
    return json::write(*v->find(name));
  }
  // Both arguments are pasted into the request as they are: the title must need no JSON escaping,
  // and the due time must be a JSON literal such as 1000 or null.
  std::string create(const std::string& title, const std::string& due = "null") {
    const std::string answer =
        call(R"("cmd":"todo_create","args":{"title":")" + title + R"(","dueAtMs":)" + due + "}");
    EXPECT_EQ(answer.rfind("ok:{", 0), 0u) << answer;
    return answer;
  }
  static std::string id_of(const std::string& answer, const char* name = "id") {
    const std::string quoted = field(answer, name);
    return quoted.size() > 2 ? quoted.substr(1, quoted.size() - 2) : quoted;
  }

  fs::path home_;
  std::unique_ptr<testing::HeadlessDriver> avno_;
};

// The same malformed id gets the same error before and after open(), which shows that the id is
// parsed before the database is looked at. Commands with nothing to parse report the closed
// database instead.
TEST_F(TodoCommandsTest, EveryCommandNeedsTheOpenDatabaseButIdsAreCheckedFirst) {
  const std::string closed = R"(err:{"message":"Chat DB not initialized","name":"db"})";
  const std::string bad_id = R"(err:{"message":"UUID parsing failed: invalid length: found 3","name":null})";
  EXPECT_EQ(call(R"("cmd":"todo_list","args":{})"), closed);
  EXPECT_EQ(call(R"("cmd":"todo_create","args":{"title":"x"})"), closed);
  EXPECT_EQ(call(R"("cmd":"todo_delete","args":{"id":"abc","version":1})"), bad_id);
  EXPECT_EQ(call(R"("cmd":"todo_set_completed","args":{"id":"abc","version":1,"completed":true})"), bad_id);
  EXPECT_EQ(call(R"("cmd":"todo_update","args":{"id":"abc","version":1,"title":"x"})"), bad_id);
  open();
  EXPECT_EQ(call(R"("cmd":"todo_list","args":{})"), "ok:[]");
  EXPECT_EQ(call(R"("cmd":"todo_delete","args":{"id":"abc","version":1})"), bad_id);
  EXPECT_EQ(changes(), 0);
}

// Follows one to-do through its versions: created at 1, undated at 2, completed at 3, reopened at
// 4, then deleted. After each step the event count tells a real write (1) from a refusal or a
// repeat (0).
TEST_F(TodoCommandsTest, CreateEditCompleteAndDeleteAnnounceOnlyRealChanges) {
  open();
  // The blanks at both ends and the run of three inside test the title clean-up: the stored title
  // is "Buy milk", with single blanks and a capital first letter.
  const std::string made = create("  buy   milk ", "1000");
  const std::string id = id_of(made);
  // The driver prints members in byte order.
  EXPECT_EQ(made, R"(ok:{"completedAtMs":null,"dueAtMs":1000,"id":")" + id + R"(","title":"Buy milk","version":1})");
  EXPECT_EQ(changes(), 1);

  // Stops right after "version": so that each call below adds its own version number and the
  // remaining members.
  const std::string head = R"("cmd":"todo_update","args":{"id":")" + id + R"(","version":)";
  // Only blanks differ: nothing is written.
  EXPECT_EQ(call(head + R"(1,"title":"Buy  milk","dueAtMs":1000})"), made);
  EXPECT_EQ(changes(), 0);
  // Leaving the due time out removes it.
  const std::string undated = call(head + R"(1,"title":"Buy milk"})");
  EXPECT_EQ(field(undated, "dueAtMs"), "null");
  EXPECT_EQ(field(undated, "version"), "2");
  EXPECT_EQ(changes(), 1);
  // A stale version is refused, and an empty title wins over it.
  EXPECT_EQ(call(head + R"(1,"title":"Oat milk"})"),
            R"(err:{"message":"todo changed since it was read","name":"refused.todo_changed"})");
  EXPECT_EQ(call(head + R"(1,"title":"  "})"),
            R"(err:{"message":"todo title is missing","name":"refused.title_missing"})");
  // 201 characters is one over the limit. The version sent is the current 2, so staleness cannot
  // be what refuses it.
  EXPECT_EQ(call(head + R"(2,"title":")" + std::string(201, 'x') + R"("})"),
            R"(err:{"message":"todo title exceeds 200 characters","name":"refused.title_too_long"})");
  EXPECT_EQ(changes(), 0);

  const std::string complete = R"("cmd":"todo_set_completed","args":{"id":")" + id + R"(","version":2,"completed":)";
  const std::string done = call(complete + "true}");
  EXPECT_NE(field(done, "completedAtMs"), "null");
  EXPECT_EQ(field(done, "version"), "3");
  EXPECT_EQ(changes(), 1);
  // Completing a to-do that is already complete returns the earlier answer unchanged, with the
  // same completion time and still version 3. That is why the reopening call can use version 3
  // too.
  const std::string stale_complete = R"("cmd":"todo_set_completed","args":{"id":")" + id + R"(","version":3,"completed":)";
  EXPECT_EQ(call(stale_complete + "true}"), done);
  EXPECT_EQ(changes(), 0);
  const std::string reopened = call(stale_complete + "false}");
  EXPECT_EQ(field(reopened, "completedAtMs"), "null");
  EXPECT_EQ(field(reopened, "version"), "4");
  EXPECT_EQ(changes(), 1);

  const std::string del = R"("cmd":"todo_delete","args":{"id":")" + id + R"(","version":)";
  // Reopening moved the to-do to version 4, so 3 is stale. Once it is deleted, the same request
  // with version 4 reports a missing to-do, not a stale one.
  EXPECT_EQ(call(del + "3}"), R"(err:{"message":"todo changed since it was read","name":"refused.todo_changed"})");
  EXPECT_EQ(call(del + "4}"), "ok:null");
  EXPECT_EQ(changes(), 1);
  EXPECT_EQ(call(del + "4}"), R"(err:{"message":"Todo not found: )" + id + R"(","name":null})");
  EXPECT_EQ(changes(), 0);
  EXPECT_EQ(call(R"("cmd":"todo_list","args":{})"), "ok:[]");
}

// The to-dos are created in an order that differs from the expected one: "Later", without a due
// time, comes first but must be listed after both dated ones, and 2000 is created before 1000.
// Plain insertion order would fail.
TEST_F(TodoCommandsTest, ListShowsOpenByDueThenCompletedNewestFirst) {
  open();
  const std::string later = id_of(create("Later"));
  const std::string tomorrow = id_of(create("Tomorrow", "2000"));
  const std::string today = id_of(create("Today", "1000"));
  const std::string first_done = id_of(create("Done first"));
  const std::string second_done = id_of(create("Done second"));
  for (const std::string& id : {first_done, second_done})
    ASSERT_EQ(call(R"("cmd":"todo_set_completed","args":{"id":")" + id + R"(","version":1,"completed":true})").rfind("ok:", 0), 0u);
  auto list = json::parse(call(R"("cmd":"todo_list","args":{})").substr(3));
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& item : list->as_array()) ids.push_back(item.find("id")->as_string());
  // The order among completed ones is checked with a fixed clock beside the rules.
  ASSERT_EQ(ids.size(), 5u);
  // The size assertion has to come first, because begin() + 3 is valid only with at least three
  // ids.
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3), (std::vector<std::string>{today, tomorrow, later}));
  EXPECT_EQ(std::set<std::string>(ids.begin() + 3, ids.end()), (std::set<std::string>{first_done, second_done}));
}

// Builds a session with a question and a reply, then checks the reply without a stored turn, with
// an applied one, and after its undo.
TEST_F(TodoCommandsTest, ToolTurnsOfARealReplyAreListedAndUndone) {
  EXPECT_EQ(call(R"("cmd":"tool_turn_statuses","args":{"sessionId":"abc"})"),
            R"(err:{"message":"UUID parsing failed: invalid length: found 3","name":null})");
  // Opens the database by hand instead of through open(), because the key is needed again below to
  // open the same file from the test process.
  const std::string key = chat_db::chat_crypto_generate_key();
  ASSERT_EQ(call(R"("cmd":"chat_db_open","args":{"input":{"keyB64":")" + key + R"(","recoveryKeysB64":[]}})"), "ok:true");
  const std::string session = id_of(call(R"("cmd":"chat_db_create_session","args":{"title":"T"})"), "sessionUuid");
  EXPECT_EQ(call(R"("cmd":"tool_turn_statuses","args":{"sessionId":")" + session + R"("})"), "ok:{}");
  const std::string head = R"("cmd":"chat_db_insert_message","args":{"input":{"sessionUuid":")" + session + R"(",)";
  const std::string asked = id_of(call(head + R"("sender":"self","text":"add milk","parentMessageUuid":null}})"), "messageUuid");
  const std::string replied =
      id_of(call(head + R"("sender":"assistant","text":"Done","parentMessageUuid":")" + asked + R"("}})"), "messageUuid");
  const std::string milk = id_of(create("Milk"));
  // Discards the event from creating "Milk", so that the later count covers the undo alone.
  changes();
  // The reply exists as a message here but has no stored turn, and both commands still answer
  // "Message not found" with its id.
  for (const char* cmd : {"tool_turn_undo", "tool_turn_confirm"})
    EXPECT_EQ(call(std::string(R"("cmd":")") + cmd + R"(","args":{"replyId":")" + replied + R"("})"),
              R"(err:{"message":"Message not found: )" + replied + R"(","name":null})");

  {  // The reply's turn as the store keeps it, written beside the running program.
    // This second connection uses the program's own file and key, and it lives only inside this
    // block, so it is gone before the commands below run.
    auto db = db::open_chat_db(home_ / "d" / "io.orvi.avno" / db::kChatDbFile, *core::base64_decode_secret(key));
    ASSERT_TRUE(db) << db.error().text();
    records::StoredTurn turn;
    turn.source_id = *json::Uuid::parse(asked);
    // The pair holds the to-do before and after the change. Nothing before and the stored record
    // after means that the turn created it, so undoing the turn must delete it, as the empty list
    // further down confirms.
    turn.todo.changes.push_back({std::nullopt, db::get_todo_record(**db, *json::Uuid::parse(milk)).value().value()});
    auto saved = db::run_immediate_transaction((*db)->backend(), [&](db::SqliteConnection& c) {
      return db::upsert_tool_turn_tx(c, (*db)->key(), *json::Uuid::parse(replied), turn.source_id, turn);
    });
    ASSERT_TRUE(saved) << saved.error().text();
  }
  EXPECT_EQ(call(R"("cmd":"tool_turn_statuses","args":{"sessionId":")" + session + R"("})"),
            R"(ok:{")" + replied + R"(":{"canRetry":false,"confirm":"none","undo":"available"}})");
  const std::string undo = R"("cmd":"tool_turn_undo","args":{"replyId":")" + replied + R"("})";
  const std::string undone = R"(ok:{"canRetry":true,"confirm":"none","undo":"undone"})";
  EXPECT_EQ(call(undo), undone);
  EXPECT_NE(avno_->last_answer_line.find(R"("ok":{"undo":"undone","confirm":"none","canRetry":true})"),
            std::string::npos)
      << avno_->last_answer_line;  // the view's members in their own order on the wire
  EXPECT_EQ(changes(), 1);
  // Undoing twice gives the same answer, but the second time writes nothing and so announces
  // nothing.
  EXPECT_EQ(call(undo), undone);
  EXPECT_EQ(changes(), 0);
  EXPECT_EQ(call(R"("cmd":"todo_list","args":{})"), "ok:[]");
  // The turn is now stored but offers nothing to confirm, so the refusal has a name of its own,
  // unlike the "Message not found" given before the turn was saved.
  EXPECT_EQ(call(R"("cmd":"tool_turn_confirm","args":{"replyId":")" + replied + R"("})"),
            R"(err:{"message":"reply has no offered todo changes","name":"refused.nothing_offered"})");
}

}  // namespace
}  // namespace avno::desktop
