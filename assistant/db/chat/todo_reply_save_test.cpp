// Saving replies with to-do calls on a real database file: applied and offered saves, the checks
// against the stored to-dos, earlier replies that still stand, and a bare retry of a request
// whose action already succeeded.
#include "assistant/db/chat/todo_reply_save.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "assistant/db/chat/chat_sessions.h"
#include "assistant/db/chat/chat_views.h"
#include "assistant/db/chat/reply_save.h"
#include "assistant/db/chat/todo_store.h"
#include "assistant/db/chat/tool_turn_store.h"

namespace avno::db {
namespace {

namespace fs = std::filesystem;
using records::ToolCall;
using records::ToolValue;

// Builds a call with at most one text argument. Without a key the arguments stay empty; with a key
// the value must be given too, as it goes straight into a std::string.
ToolCall call(const char* name, const char* key = nullptr, const char* value = nullptr) {
  ToolCall c{name, {}};
  if (key) c.arguments[key] = ToolValue{std::string{value}};
  return c;
}

// Each test gets its own database file, a fixed clock and one session. The path of message ids is
// kept by hand: ask() appends the user's message, but a test that continues after a reply must
// push that reply's id itself before the next capture.
class TodoReplySaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart, and removing the directory first
    // clears what an aborted run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("avno-todoreply-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto opened = open_chat_db(dir_ / kChatDbFile, core::SecretBytes(std::vector<std::uint8_t>(32, 3)));
    ASSERT_TRUE(opened) << opened.error().text();
    db_ = *opened;
    // The clock counts microseconds, hence the factor of 1000 on a millisecond time. It never
    // moves, so nothing here can depend on one write being later than another.
    db_->set_clock([] { return std::int64_t{1741165200000} * 1000; });  // Wed 5 Mar 2025 09:00 UTC
    db_->set_change_listener([this] { ++notified_; });
    session_ = create_session(*db_, "s").value().session_uuid;
  }
  void TearDown() override {
    db_.reset();
    fs::remove_all(dir_);
  }
  json::Uuid ask(const char* text, std::optional<json::Uuid> parent = std::nullopt) {
    auto id = insert_message(*db_, session_, "self", text, parent, {}).value().message_uuid;
    path_.push_back(id);
    return id;
  }
  // Reads the database at the moment of the call. Tests that need a stale capture take it first
  // and edit afterwards; the others capture again just before saving.
  CapturedHistory capture() { return capture_conversation_history(*db_, session_, path_).value(); }
  // The text is empty because the calls used here would change to-dos, and the empty listing check
  // means listings count as agreeing. The probability decides between outcomes: in these tests 0.6
  // gives an offer and 0.95 an applied change.
  DbResult<TodoReplySaved> save(const CapturedHistory& history, std::vector<ToolCall> calls, float probability) {
    return save_todo_reply(*db_, history, {"", std::move(calls), probability, {}, date::locate_zone("Europe/Berlin")});
  }

  fs::path dir_;
  std::shared_ptr<ChatDb> db_;
  json::Uuid session_;
  std::vector<json::Uuid> path_;
  int notified_ = 0;
};

TEST_F(TodoReplySaveTest, AppliedAndOfferedSaves) {
  ask("remind me to call mom tomorrow");
  const auto history = capture();
  // The same history is used for all five saves, so each is another reply to the one user message
  // and has to deal with those before it.
  auto offered = save(history, {call("save_to_do", "title", "Call mom")}, 0.6f);
  ASSERT_TRUE(offered) << offered.error().text();
  EXPECT_EQ(offered->message.text, "Add \u201CCall mom\u201D to your To Dos?");
  EXPECT_EQ(offered->view, (records::ToolTurnView{records::ToolTurnUndo::none, records::ToolTurnConfirm::offered, true}));
  EXPECT_TRUE(list_todos(*db_).value().empty());
  // Storing an offer notifies although the to-do list is still empty. The count of 1 also shows
  // that creating the session and inserting the message did not call the listener.
  EXPECT_EQ(notified_, 1);

  // A second reply to the same message withdraws the offer and applies its own save.
  auto applied = save(history, {call("save_to_do", "title", "Call mom")}, 0.95f);
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ(applied->message.text, "Saved \u201CCall mom\u201D.");
  // One to-do, not two: the offer wrote nothing to the list, so only the second reply's save shows
  // up.
  ASSERT_EQ(list_todos(*db_).value().size(), 1u);
  const auto first = get_tool_turn(*db_, offered->message.message_uuid).value();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->offer, records::TurnOfferState::withdrawn);

  // While that save stands, no further reply to the message may be saved.
  auto third = save(history, {call("save_to_do", "title", "Call mom")}, 0.95f);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().text(), "an earlier reply to this message has active todo changes");
  // Completed and reopened since, the to-do is as that save left it: the save still stands.
  const auto saved = list_todos(*db_).value()[0];
  // Each write raises the stored version, so reopening has to pass the version returned by the
  // completion, not the one read before it. The earlier save must therefore be recognised by
  // content, since the version has moved on by two.
  const auto done = set_todo_completed(*db_, saved.id, saved.version, true).value();
  ASSERT_TRUE(set_todo_completed(*db_, done.id, done.version, false));
  auto fourth = save(history, {call("save_to_do", "title", "Call mom")}, 0.95f);
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().text(), "an earlier reply to this message has active todo changes");
  // Renamed since, the to-do is the user's and no longer what that save made: the next reply to
  // the message is saved.
  const auto reopened = list_todos(*db_).value()[0];
  // Only the title differs now, and that is enough for the earlier save to stop blocking. The due
  // time is passed as absent, which would also clear one if it were set.
  ASSERT_TRUE(update_todo(*db_, reopened.id, reopened.version, "Call mom at noon", std::nullopt));
  auto fifth = save(history, {call("save_to_do", "title", "Call mom")}, 0.95f);
  ASSERT_TRUE(fifth) << fifth.error().text();
  EXPECT_EQ(fifth->message.text, "Saved \u201CCall mom\u201D.");
}

TEST_F(TodoReplySaveTest, ACompletionOfATodoEditedMeanwhileIsRefused) {
  const auto milk = create_todo(*db_, "Buy milk", std::nullopt).value();
  ask("I bought milk");
  const auto history = capture();
  // The edit falls between capture and save, so the title named in the call was right for the
  // captured list but no longer matches the stored one.
  ASSERT_TRUE(update_todo(*db_, milk.id, milk.version, "Buy oat milk", std::nullopt));
  auto refused = save(history, {call("complete_to_do", "task", "Buy milk")}, 0.95f);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ChatDbError::Code::ConversationChanged);
  // The refusal must leave no trace: the to-do is still open after the failed save.
  EXPECT_EQ(list_todos(*db_).value()[0].completed_at_ms, std::nullopt);

  // A fresh capture rules out the earlier edit as the cause, so this failure comes from the call's
  // name alone.
  auto unknown = save(capture(), {call("delete_to_do")}, 0.95f);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unsupported operation: Unknown To Do call delete_to_do");
}

TEST_F(TodoReplySaveTest, ABareRetryOfASucceededActionIsNotAppliedAgain) {
  const auto question = ask("add buy bread");
  auto saved = save(capture(), {call("save_to_do", "title", "Buy bread")}, 0.95f);
  ASSERT_TRUE(saved) << saved.error().text();
  // The reply joins the path so that the next capture contains the succeeded action; without it,
  // "again" would have nothing to refer to.
  path_.push_back(saved->message.message_uuid);
  ask("again", saved->message.message_uuid);
  // The call and its probability are the same as in the first save, which was applied. Only the
  // retry check keeps a second "Buy bread" from being added, and the list size of 1 below proves
  // it.
  auto retried = save(capture(), {call("save_to_do", "title", "Buy bread")}, 0.95f);
  ASSERT_TRUE(retried) << retried.error().text();
  EXPECT_EQ(retried->message.text, "That action already succeeded.");
  EXPECT_EQ(list_todos(*db_).value().size(), 1u);
  (void)question;
}

TEST_F(TodoReplySaveTest, AGroundedReplyKeepsItsSourcesOnlyWhenItJustListed) {
  records::GroundedSource moon;
  moon.source = records::GroundedSource::AvnoPack{{"simplewiki", "Simple Wikipedia", "Encyclopedia", "Moon",
                                                   "https://simple.wikipedia.org/wiki/Moon", "CC BY-SA 4.0",
                                                   "https://creativecommons.org/licenses/by-sa/4.0/"}};
  const auto* zone = date::locate_zone("Europe/Berlin");
  const auto question = ask("anything on my list about the Moon?");
  bool saved = false;
  // Goes through finish_assistant_reply rather than the fixture's save(), because the grounded
  // sources are passed there next to the calls.
  auto listed = finish_assistant_reply(
      *db_, capture(), {" The Moon is far. ", {moon}, std::vector{call("list_to_dos")}, {}, 0.95f, {}, zone}, saved);
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_TRUE(listed->tool_turn);
  const auto listing = stored_message_to_view(listed->message);
  // The listing's own sentence comes first, then a blank line, then the generated text with its
  // outer spaces trimmed. The list is empty here, hence "No tasks match."
  EXPECT_EQ(listing.text, "No tasks match.\n\nThe Moon is far.");
  ASSERT_EQ(listing.sources.size(), 1u);

  // A reply that changes to-dos is stored as the to-do step's text alone.
  path_.push_back(listed->message.message_uuid);
  ask("remind me to look at the Moon", listed->message.message_uuid);
  saved = false;
  auto offered = finish_assistant_reply(
      *db_, capture(),
      {"", {moon}, std::vector{call("save_to_do", "title", "Look at the Moon")}, {}, 0.6f, {}, zone}, saved);
  ASSERT_TRUE(offered) << offered.error().text();
  const auto offer = stored_message_to_view(offered->message);
  EXPECT_EQ(offer.text, "Add \u201CLook at the Moon\u201D to your To Dos?");
  // The source was passed in just as for the listing, so its absence shows that it was dropped on
  // saving.
  EXPECT_TRUE(offer.sources.empty());
  (void)question;
}

}  // namespace
}  // namespace avno::db
