// Tool turns, their statuses, confirmation and undo on a real database file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "assistant/db/chat/chat_messages.h"
#include "assistant/db/chat/chat_sessions.h"
#include "assistant/db/chat/conversation_state.h"
#include "assistant/db/chat/todo_store.h"
#include "assistant/db/chat/tool_turn_actions.h"
#include "assistant/db/chat/tool_turn_store.h"
#include "assistant/retrieval/passage.h"
#include "libs/json/reader.h"

namespace avno::db {
namespace {

namespace fs = std::filesystem;
using records::StoredTurn;
using records::Todo;
using records::TodoChange;
using records::ToolTurnConfirm;
using records::ToolTurnUndo;
using records::ToolTurnView;
using records::TurnOfferState;
using records::TurnUndoState;

// Opens a fresh database with one session and one user message for each test. Time stands still
// unless a test moves now_ms_, and notified_ counts the calls of the change listener.
class ToolTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time in separate directories;
    // the removal below clears what an earlier run with the same name left behind.
    dir_ = fs::temp_directory_path() / ("avno-toolturn-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto opened = open_chat_db(dir_ / kChatDbFile, core::SecretBytes(std::vector<std::uint8_t>(32, 3)));
    ASSERT_TRUE(opened) << opened.error().text();
    db_ = *opened;
    // The clock is set in microseconds while the records carry milliseconds, hence the factor:
    // now_ms_ = 7000 gives 7000000 here and a to-do stamped 7000.
    db_->set_clock([this] { return now_ms_ * 1000; });
    db_->set_change_listener([this] { ++notified_; });
    session_ = create_session(*db_, "s").value().session_uuid;
    request_ = insert_message(*db_, session_, "self", "add milk", std::nullopt, {}).value().message_uuid;
  }
  void TearDown() override {
    // The fixture lets go of the database before its directory is removed, so the files aren't
    // deleted under an open connection.
    db_.reset();
    fs::remove_all(dir_);
  }
  // The replies share request_ as their parent, so they are alternative answers to one message.
  // Inserting one withdraws offers still waiting on the earlier ones, so a test that needs an
  // offer open must not call this after saving it.
  json::Uuid reply() { return insert_message(*db_, session_, "other", "ok", request_, {}).value().message_uuid; }
  Todo todo(const char* title) {
    auto made = create_todo(*db_, title, std::nullopt);
    EXPECT_TRUE(made) << made.error().text();
    return *made;
  }
  // The stored to-do as the user changes it elsewhere.
  Todo retitle(const Todo& t, const char* title) {
    // Passes the version of the given copy, so that copy must be the latest one. The due time is
    // handed back unchanged.
    return update_todo(*db_, t.id, t.version, title, t.due_at_ms).value();
  }
  // Writes the turn directly, without going through confirm or undo, and doesn't call the change
  // listener.
  void save(const json::Uuid& reply_id, const StoredTurn& turn) {
    auto done = run_immediate_transaction(db_->backend(), [&](SqliteConnection& c) {
      return upsert_tool_turn_tx(c, db_->key(), reply_id, turn.source_id, turn);
    });
    ASSERT_TRUE(done) << done.error().text();
  }
  // The offer state follows from the proposed list: empty means no offer, anything else means an
  // offer still waiting. The remaining fields keep their defaults.
  StoredTurn turn_with(std::vector<TodoChange> changes, std::vector<TodoChange> proposed = {}) {
    StoredTurn turn;
    turn.source_id = request_;
    turn.todo.changes = std::move(changes);
    turn.todo.proposed = std::move(proposed);
    turn.offer = turn.todo.proposed.empty() ? TurnOfferState::no_offer : TurnOfferState::offered;
    return turn;
  }
  // An error without a command name gives an empty string, which is how the tests tell a plain
  // message from a named refusal.
  static std::string code(const ChatDbError& e) { return chat_db_error_to_command_error(e).name.value_or(""); }
  // Reads the view through the session listing, so the join and the id keys are tested too. A
  // reply without a turn makes at() throw.
  ToolTurnView status(const json::Uuid& reply_id) {
    auto views = session_tool_turn_views(*db_, session_);
    EXPECT_TRUE(views) << views.error().text();
    return views->at(reply_id.to_string());
  }

  fs::path dir_;
  std::shared_ptr<ChatDb> db_;
  std::int64_t now_ms_ = 1000;
  int notified_ = 0;
  json::Uuid session_;
  json::Uuid request_;
};

constexpr ToolTurnView kAvailable{ToolTurnUndo::available, ToolTurnConfirm::none, false};
constexpr ToolTurnView kUndone{ToolTurnUndo::undone, ToolTurnConfirm::none, true};

TEST_F(ToolTurnTest, UndoDeletesACreatedTodoOnceAndThenAnswersItsView) {
  const Todo made = todo("Milk");
  const json::Uuid r = reply();
  // A change without a before state is a creation, so undoing it means deleting the to-do.
  save(r, turn_with({TodoChange{std::nullopt, made}}));
  EXPECT_EQ(status(r), kAvailable);
  notified_ = 0;
  EXPECT_EQ(undo_tool_turn(*db_, r).value(), kUndone);
  EXPECT_EQ(get_todo_record(*db_, made.id).value(), std::nullopt);
  EXPECT_EQ(notified_, 1);
  // The second undo finds the turn already undone and answers the same view; the unchanged count
  // shows that it wrote nothing.
  EXPECT_EQ(undo_tool_turn(*db_, r).value(), kUndone);
  EXPECT_EQ(notified_, 1);
  EXPECT_EQ(get_tool_turn(*db_, r).value()->undo, TurnUndoState::undone);
}

TEST_F(ToolTurnTest, UndoKeepsWhatTheUserEditedSince) {
  const Todo a = todo("A");
  const Todo b = todo("B");
  now_ms_ = 2000;
  // The 1 is the version expected in the store. Completing raises it to 2, which is why reopening
  // B below passes 2.
  const Todo a_done = set_todo_completed(*db_, a.id, 1, true).value();
  const Todo b_done = set_todo_completed(*db_, b.id, 1, true).value();
  const json::Uuid both = reply();
  save(both, turn_with({TodoChange{a, a_done}, TodoChange{b, b_done}}));
  now_ms_ = 3000;
  set_todo_completed(*db_, b.id, 2, false).value();  // the user reopened B
  // One change that still holds is enough to offer undo: A is as the turn left it, B is not.
  EXPECT_EQ(status(both), kAvailable);
  const ToolTurnView partly = undo_tool_turn(*db_, both).value();
  EXPECT_EQ(partly, (ToolTurnView{ToolTurnUndo::partly_undone, ToolTurnConfirm::none, true}));
  const Todo a_now = get_todo_record(*db_, a.id).value().value();
  EXPECT_EQ(a_now.completed_at_ms, std::nullopt);
  // Undo writes a new version instead of going back to the old one: created as 1, completed as 2,
  // reverted as 3. The update time is that of the undo, while the creation time stays.
  EXPECT_EQ(a_now.version, 3u);
  EXPECT_EQ(a_now.updated_at_ms, 3000);
  EXPECT_EQ(a_now.created_at_ms, a.created_at_ms);

  // Every change edited since: stale, refused, nothing written.
  const Todo c = todo("C");
  const json::Uuid stale = reply();
  save(stale, turn_with({TodoChange{std::nullopt, c}}));
  const Todo renamed = retitle(c, "Cheese");
  // The rename changed the content of the turn's one to-do, so nothing is left to revert and the
  // view is stale before undo is even tried.
  EXPECT_EQ(status(stale), (ToolTurnView{ToolTurnUndo::stale, ToolTurnConfirm::none, true}));
  notified_ = 0;
  auto refused = undo_tool_turn(*db_, stale);
  ASSERT_FALSE(refused);
  EXPECT_EQ(code(refused.error()), "refused.undo_stale");
  EXPECT_EQ(get_todo_record(*db_, c.id).value(), renamed);
  EXPECT_EQ(notified_, 0);
}

TEST_F(ToolTurnTest, RefusalsOfTurnsWithNothingToDo) {
  const json::Uuid listing = reply();
  save(listing, turn_with({}));
  EXPECT_EQ(status(listing), (ToolTurnView{ToolTurnUndo::none, ToolTurnConfirm::none, true}));
  struct Case {
    DbResult<ToolTurnView> got;
    std::string code;
    std::string text;
  };
  // A well-formed id that belongs to no message, so the calls fail on the lookup and not on
  // parsing.
  const json::Uuid unknown = *json::Uuid::parse("00000000-0000-4000-8000-0000000000aa");
  // The four calls run while this array is built; the loop afterwards just compares their results.
  const Case cases[] = {
      {undo_tool_turn(*db_, listing), "refused.nothing_changed", "reply has no applied todo changes"},
      {confirm_tool_turn(*db_, listing), "refused.nothing_offered", "reply has no offered todo changes"},
      {undo_tool_turn(*db_, unknown), "", "Message not found: 00000000-0000-4000-8000-0000000000aa"},
      {confirm_tool_turn(*db_, unknown), "", "Message not found: 00000000-0000-4000-8000-0000000000aa"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.text;
    EXPECT_EQ(code(c.got.error()), c.code);
    EXPECT_EQ(c.got.error().text(), c.text);
  }
  // Covers the whole test: saving the empty turn and all four refusals leave the listener
  // uncalled.
  EXPECT_EQ(notified_, 0);
  EXPECT_TRUE(session_tool_turn_views(*db_, unknown).value().empty());
}

TEST_F(ToolTurnTest, ConfirmAppliesAnOfferOnceStampedWithItsTime) {
  Todo offered;
  offered.id = *json::Uuid::parse("00000000-0000-4000-8000-0000000000b1");
  offered.title = "Bread";
  // Older than the confirmation at 7000, so the assertions can tell the offer's own time from the
  // time it was applied.
  offered.created_at_ms = 500;
  offered.updated_at_ms = 500;
  offered.version = 1;
  const json::Uuid r = reply();
  save(r, turn_with({}, {TodoChange{std::nullopt, offered}}));
  EXPECT_EQ(status(r), (ToolTurnView{ToolTurnUndo::none, ToolTurnConfirm::offered, true}));
  now_ms_ = 7000;
  // Confirming moves the offer into the applied changes, so the view turns from an open offer into
  // an available undo.
  EXPECT_EQ(confirm_tool_turn(*db_, r).value(), kAvailable);
  const Todo stored = get_todo_record(*db_, offered.id).value().value();
  EXPECT_EQ(stored.created_at_ms, 7000);
  EXPECT_EQ(stored.updated_at_ms, 7000);
  // The to-do is first stored now, so it keeps version 1 although both of its times were replaced.
  EXPECT_EQ(stored.version, 1u);
  EXPECT_EQ(notified_, 1);
  // Confirming again answers the current view without a second to-do, write or notification.
  EXPECT_EQ(confirm_tool_turn(*db_, r).value(), kAvailable);
  EXPECT_EQ(notified_, 1);
  // The confirmed change can be undone like any applied one.
  EXPECT_EQ(undo_tool_turn(*db_, r).value(), kUndone);
  EXPECT_EQ(get_todo_record(*db_, offered.id).value(), std::nullopt);
}

TEST_F(ToolTurnTest, AnOfferOvertakenByTheUserIsWithdrawnForGood) {
  Todo offered;
  offered.id = *json::Uuid::parse("00000000-0000-4000-8000-0000000000b2");
  offered.title = "Buy bread";
  // Earlier than the 1000 at which the user's to-do is made. With the titles equal apart from
  // case, that is what makes this offer stale.
  offered.created_at_ms = 900;
  offered.version = 1;
  todo("buy BREAD");  // made by the user at 1000, after the offer
  const json::Uuid r = reply();
  save(r, turn_with({}, {TodoChange{std::nullopt, offered}}));
  EXPECT_EQ(status(r).confirm, ToolTurnConfirm::stale);
  notified_ = 0;
  auto refused = confirm_tool_turn(*db_, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(code(refused.error()), "refused.offer_stale");
  EXPECT_EQ(notified_, 1);  // the withdrawal was written
  EXPECT_EQ(get_tool_turn(*db_, r).value()->offer, TurnOfferState::withdrawn);
  // This time the offer is refused because it is already withdrawn. Nothing is written, so the
  // count stays at 1.
  auto again = confirm_tool_turn(*db_, r);
  ASSERT_FALSE(again);
  EXPECT_EQ(code(again.error()), "refused.offer_stale");
  EXPECT_EQ(notified_, 1);
  EXPECT_EQ(get_todo_record(*db_, offered.id).value(), std::nullopt);

  // A same-titled to-do made before the offer does not make it stale.
  offered.created_at_ms = 5000;
  // A new id makes this a separate offer. The user's to-do from 1000 is now older than the offer's
  // 5000, so the equal title no longer matters.
  offered.id = *json::Uuid::parse("00000000-0000-4000-8000-0000000000b3");
  const json::Uuid later = reply();
  save(later, turn_with({}, {TodoChange{std::nullopt, offered}}));
  EXPECT_EQ(status(later).confirm, ToolTurnConfirm::offered);
}

// A to-do is compared by its title, due time and completion: one that the user completed and
// reopened since (a new version and update time, the same content) still holds the change.
TEST_F(ToolTurnTest, ATodoRewrittenWithTheSameContentStillMatches) {
  // Moves the clock before both writes, so the to-do comes back with later times and a version two
  // higher, 1 to 3, but with the same title, due time and open state.
  auto complete_and_reopen = [&](const Todo& t) {
    now_ms_ += 1000;
    const Todo done = set_todo_completed(*db_, t.id, t.version, true).value();
    now_ms_ += 1000;
    return set_todo_completed(*db_, done.id, done.version, false).value();
  };
  const Todo made = todo("Milk");
  const json::Uuid created = reply();
  save(created, turn_with({TodoChange{std::nullopt, made}}));
  const Todo reopened = complete_and_reopen(made);
  ASSERT_NE(reopened.version, made.version);
  EXPECT_EQ(status(created), kAvailable);
  EXPECT_EQ(undo_tool_turn(*db_, created).value(), kUndone);
  EXPECT_EQ(get_todo_record(*db_, made.id).value(), std::nullopt);

  // The same rule seen from the offer's side: the stored to-do has to match the before state, and
  // the round trip leaves that match intact.
  const Todo bread = todo("Bread");
  Todo bread_done = bread;
  bread_done.completed_at_ms = now_ms_;
  const json::Uuid offer = reply();
  save(offer, turn_with({}, {TodoChange{bread, bread_done}}));
  complete_and_reopen(bread);
  EXPECT_EQ(status(offer).confirm, ToolTurnConfirm::offered);
  EXPECT_EQ(confirm_tool_turn(*db_, offer).value(), kAvailable);
  // Shows that the confirmation really completed the to-do, over the newer version the user's
  // round trip had left.
  EXPECT_TRUE(get_todo_record(*db_, bread.id).value().value().completed_at_ms);
}

// The other side: an offer on a to-do whose content the user changed since (the same id) is
// stale; Confirm is refused and keeps what the user wrote.
TEST_F(ToolTurnTest, AnOfferOnATodoTheUserEditedSinceIsStale) {
  struct Case {
    const char* name;
    std::function<Todo(const Todo&)> edit;
  };
  // The edits touch the title, the due time and the completion in turn, the three parts of a
  // to-do's content. In the last one the user does just what was offered, and the offer is still
  // stale, because the to-do is no longer in the state the offer started from.
  const Case cases[] = {
      {"renamed", [&](const Todo& t) { return retitle(t, "Rye bread"); }},
      {"due time set", [&](const Todo& t) { return update_todo(*db_, t.id, t.version, t.title, 86'400'000).value(); }},
      {"completed", [&](const Todo& t) { return set_todo_completed(*db_, t.id, t.version, true).value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Todo bread = todo("Bread");
    Todo bread_done = bread;
    bread_done.completed_at_ms = now_ms_;
    const json::Uuid offer = reply();
    save(offer, turn_with({}, {TodoChange{bread, bread_done}}));
    // Puts the user's edit after the offer. In the third round the offer would complete the to-do
    // at 3000 and the user does so at 4000.
    now_ms_ += 1000;
    const Todo edited = c.edit(bread);
    EXPECT_EQ(status(offer).confirm, ToolTurnConfirm::stale);
    auto refused = confirm_tool_turn(*db_, offer);
    EXPECT_FALSE(refused);
    // The error may be read just when there is one. A check that doesn't stop the test lets the
    // remaining edits run even if one confirmation is wrongly accepted.
    if (!refused) {
      EXPECT_EQ(code(refused.error()), "refused.offer_stale");
    }
    const Todo kept = get_todo_record(*db_, bread.id).value().value();
    EXPECT_EQ(kept, edited);
    // Removes this round's to-do, so the next round starts without a leftover "Bread". The version
    // must be that of the user's edit.
    ASSERT_TRUE(delete_todo(*db_, bread.id, kept.version));
  }
}

TEST_F(ToolTurnTest, ChangesClearTheSessionsRememberedConversation) {
  const Todo made = todo("Milk");
  const json::Uuid r = reply();
  save(r, turn_with({TodoChange{std::nullopt, made}}));
  // A single byte can't be opened as a sealed state. The undo has to clear it and still succeed.
  ASSERT_TRUE(backend_execute(db_->backend(), "UPDATE sessions SET conversation_state = x'00' WHERE session_uuid = ?",
                              {session_.to_string()}));
  ASSERT_TRUE(undo_tool_turn(*db_, r));
  auto row = backend_query_row(db_->backend(), "SELECT conversation_state FROM sessions WHERE session_uuid = ?",
                               {session_.to_string()});
  // The column is set to NULL, not to an empty blob.
  EXPECT_TRUE(std::holds_alternative<SqlNull>((**row)[0]));
}

TEST_F(ToolTurnTest, ChangesDropOnlyTheStateThatRestsOnTheReply) {
  const json::Uuid earlier = reply();  // an answer before the reply whose to-dos change
  // Builds one line of messages: request, earlier answer, next question, then the reply under
  // test. The earlier answer lies before the reply, so its evidence doesn't rest on it.
  const json::Uuid next_question = insert_message(*db_, session_, "self", "more", earlier, {}).value().message_uuid;
  const json::Uuid r = insert_message(*db_, session_, "other", "ok", next_question, {}).value().message_uuid;
  save(r, turn_with({TodoChange{std::nullopt, todo("Milk")}}));
  // Evidence is checked when the state is read, so each entry holds a valid passage.
  auto evidence = [](const json::Uuid& answer) {
    auto passage = retrieval::full_text_passage({records::PackPassageLocator{"simplewiki", std::string(64, 'a'), 3}},
                                                "The Moon orbits the Earth.");
    return json::to_value(records::AnswerEvidence{answer, std::string(64, 'a'), {*passage}});
  };
  // The state always holds evidence for both answers; the boundary, the last message the memory
  // covers, is what differs between the two halves of the test.
  auto write_state = [&](const json::Uuid& boundary) {
    records::ConversationStateRecord state{2, session_, records::Summary{boundary, std::string(64, 'f'), "memo"},
                                           {evidence(earlier), evidence(r)}};
    ASSERT_TRUE(backend_execute(db_->backend(), "UPDATE sessions SET conversation_state = ? WHERE session_uuid = ?",
                                {encode_conversation_state(db_->key(), state).value(), session_.to_string()}));
  };
  auto stored = [&] {
    auto row = backend_query_row(db_->backend(), "SELECT conversation_state FROM sessions WHERE session_uuid = ?",
                                 {session_.to_string()});
    return decode_stored_conversation_state(db_->key(), (**row)[0], session_);
  };
  write_state(r);  // the memory covers the reply: it goes, with the reply's own evidence
  ASSERT_TRUE(undo_tool_turn(*db_, r));
  auto state = stored();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->summary);
  ASSERT_EQ(state->evidence.size(), 1u);
  // The survivor is the earlier answer's entry; the one for the reply itself was dropped.
  EXPECT_EQ(state->evidence[0].find("assistant_message_uuid")->as_string(), earlier.to_string());

  // A sibling of r under the same question. The state written next names r and the earlier answer,
  // and neither is on a branch through r2, so undoing r2 keeps both entries and the memory.
  const json::Uuid r2 = insert_message(*db_, session_, "other", "ok", next_question, {}).value().message_uuid;
  save(r2, turn_with({TodoChange{std::nullopt, todo("Eggs")}}));
  write_state(earlier);  // a memory that ends before the reply stays
  ASSERT_TRUE(undo_tool_turn(*db_, r2));
  state = stored();
  ASSERT_TRUE(state && state->summary);
  EXPECT_EQ(state->evidence.size(), 2u);
}

TEST_F(ToolTurnTest, ANewReplyWithdrawsTheOffersOfEarlierReplies) {
  Todo offered;
  offered.id = *json::Uuid::parse("00000000-0000-4000-8000-0000000000d1");
  offered.title = "Y";
  const json::Uuid r = reply();
  save(r, turn_with({}, {TodoChange{std::nullopt, offered}}));
  // Taken after the setup, so the checks below measure just what inserting further replies adds.
  const int before = notified_;
  reply();
  EXPECT_EQ(get_tool_turn(*db_, r).value()->offer, TurnOfferState::withdrawn);
  EXPECT_EQ(notified_, before + 1);
  reply();  // nothing left to withdraw: no notification
  EXPECT_EQ(notified_, before + 1);
}

TEST_F(ToolTurnTest, StorageKeepsTheFirstSourceWithdrawsOffersAndLoadsInChunks) {
  Todo offered;
  offered.id = *json::Uuid::parse("00000000-0000-4000-8000-0000000000c1");
  offered.title = "X";
  const json::Uuid r = reply();
  StoredTurn turn = turn_with({}, {TodoChange{std::nullopt, offered}});
  save(r, turn);
  // The same reply saved again with another source id in its record. The column must keep the
  // first one, or the withdrawal by request_ below would not find the row.
  StoredTurn moved = turn;
  moved.source_id = *json::Uuid::parse("00000000-0000-4000-8000-0000000000c2");
  save(r, moved);
  auto source = backend_query_row(db_->backend(), "SELECT source_id FROM tool_turns WHERE reply_id = ?", {r.to_string()});
  EXPECT_EQ(std::get<std::string>((**source)[0]), request_.to_string());

  auto withdrew = run_immediate_transaction(db_->backend(), [&](SqliteConnection& c) {
    return withdraw_source_offers_tx(c, db_->key(), request_);
  });
  EXPECT_EQ(withdrew.value(), true);
  EXPECT_EQ(get_tool_turn(*db_, r).value()->offer, TurnOfferState::withdrawn);
  withdrew = run_immediate_transaction(db_->backend(), [&](SqliteConnection& c) {
    return withdraw_source_offers_tx(c, db_->key(), request_);
  });
  // The row is still found, but its offer is no longer waiting, so nothing is rewritten and the
  // answer is false.
  EXPECT_EQ(withdrew.value(), false);

  std::vector<json::Uuid> ids;
  // With r added last there are 250 ids, read as 100, 100 and 50. The one id that has a turn falls
  // in the third statement, so a loop that stopped early would miss it.
  for (int i = 0; i < 249; ++i) ids.push_back(json::Uuid{});
  ids.push_back(r);
  auto loaded = load_tool_turns_by_reply_ids(*db_, ids);
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->at(r).offer, TurnOfferState::withdrawn);
  EXPECT_TRUE(load_tool_turns_by_reply_ids(*db_, {}).value().empty());
}

}  // namespace
}  // namespace avno::db
