// Captured conversations, the stored conversation state and saving a prepared reply, on a real
// database file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "assistant/db/chat/chat_sessions.h"
#include "assistant/db/chat/conversation_state.h"
#include "assistant/db/chat/reply_save.h"
#include "assistant/retrieval/passage.h"
#include "libs/json/schema.h"

namespace avno::db {
namespace {

namespace fs = std::filesystem;

// Every test starts from its own database holding one session with the chain q1, r1, q2, where
// each message names the one before it as its parent. The tests rely on that shape: a path given
// to a capture has to follow it from q1 without a gap.
class ConversationStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time in separate folders; the
    // folder is still removed first because an aborted run can leave one behind under a reused
    // process id.
    dir_ = fs::temp_directory_path() / ("avno-convstate-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = open_chat_db(dir_ / kChatDbFile, core::SecretBytes(std::vector<std::uint8_t>(32, 5))).value();
    session_ = create_session(*db_, "s").value().session_uuid;
    // The three inserts must stay in this order, since each one passes the identifier returned by
    // the one before as its parent.
    q1_ = insert_message(*db_, session_, "self", "q1", std::nullopt, {}).value().message_uuid;
    r1_ = insert_message(*db_, session_, "other", "r1", q1_, {}).value().message_uuid;
    q2_ = insert_message(*db_, session_, "self", "q2", r1_, {}).value().message_uuid;
  }
  void TearDown() override {
    // The handle is released before the folder goes, so the fixture holds no open database while
    // its files are deleted.
    db_.reset();
    fs::remove_all(dir_);
  }
  // Builds a summary that save_conversation_state accepts: it ends at r1 and carries the
  // fingerprint of exactly the messages up to r1. The capture must start with q1 and r1, because
  // first(2) on a shorter span is undefined.
  MemoryRecord memory_through_r1(const CapturedHistory& h, std::string text = "remembered") {
    auto messages = history_messages(h.messages);
    return MemoryRecord{{r1_, conversation::history_fingerprint(std::span(messages).first(2)), std::move(text)}, session_};
  }
  std::string error_text(const ChatDbError& e) { return e.text(); }

  fs::path dir_;
  std::shared_ptr<ChatDb> db_;
  json::Uuid session_, q1_, r1_, q2_;
};

TEST_F(ConversationStateTest, CaptureRefusals) {
  // One more than the 20000 allowed. None of these identifiers is stored, so getting the size
  // error rather than NotFound shows that the count is checked before any lookup.
  std::vector<json::Uuid> too_many(20001);
  EXPECT_EQ(error_text(capture_conversation_history(*db_, session_, too_many).error()),
            "unsupported operation: Conversation history is too large");
  // r1 has the stored parent q1, which the path leaves out at its start.
  EXPECT_EQ(error_text(capture_conversation_history(*db_, session_, {r1_, q2_}).error()),
            "unsupported operation: Conversation history omits an existing ancestor");
  // This path starts at a root, but q2 continues r1 and not q1, so the gap lies inside it and the
  // history check refuses it.
  EXPECT_EQ(error_text(capture_conversation_history(*db_, session_, {q1_, q2_}).error()),
            "unsupported operation: Invalid conversation history");
  const json::Uuid other = create_session(*db_, "o").value().session_uuid;
  EXPECT_EQ(error_text(capture_conversation_history(*db_, other, {q1_}).error()),
            "unsupported operation: History belongs to another conversation");
  // An empty path is valid for an existing session; the result simply has no summary.
  auto empty = capture_conversation_history(*db_, session_, {});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->state.summary);
}

TEST_F(ConversationStateTest, MemoryIsSavedSealedAndASecondWriterWins) {
  auto h = capture_conversation_history(*db_, session_, {q1_, r1_, q2_}).value();
  // q2 is in the capture, but the made-up fingerprint does not belong to the messages up to it.
  EXPECT_EQ(error_text(save_conversation_state(*db_, h, MemoryRecord{{q2_, std::string(64, 'a'), "m"}, session_}).error()),
            "unsupported operation: Summary does not match the captured history");
  // The fingerprint is right this time, so the blank text alone causes the refusal.
  EXPECT_EQ(error_text(save_conversation_state(*db_, h, memory_through_r1(h, " \n")).error()),
            "unsupported operation: Invalid conversation state");
  ASSERT_TRUE(save_conversation_state(*db_, h, memory_through_r1(h)).value());
  // Taken after the first save, so this snapshot includes the state with "remembered".
  auto again = capture_conversation_history(*db_, session_, {q1_, r1_, q2_}).value();
  ASSERT_TRUE(again.memory);
  EXPECT_EQ(again.memory->summary.text, "remembered");
  // The first capture was brought up to date and can write again; the other one is now stale.
  ASSERT_TRUE(save_conversation_state(*db_, h, memory_through_r1(h, "newer")).value());
  // The messages are still the same; the newer state written through h is enough to make this
  // snapshot stale. That is reported as false, not as an error.
  EXPECT_FALSE(save_conversation_state(*db_, again, memory_through_r1(again)).value());
  // Without a memory the summary goes, and with nothing left the column is NULL.
  ASSERT_TRUE(save_conversation_state(*db_, h, std::nullopt).value());
  // The column is read directly because a capture treats an unreadable state as an absent one and
  // so could not prove that it is NULL.
  auto row = backend_query_row(db_->backend(), "SELECT conversation_state FROM sessions WHERE session_uuid = ?",
                               {session_.to_string()});
  EXPECT_TRUE(std::holds_alternative<SqlNull>((**row)[0]));
}

TEST_F(ConversationStateTest, AReplyIsSavedOnceAgainstItsCapture) {
  auto h = capture_conversation_history(*db_, session_, {q1_, r1_, q2_}).value();
  bool saved = false;
  auto done = finish_assistant_reply(*db_, h, {" Fine. ", {}, std::nullopt}, saved);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(saved);
  EXPECT_EQ(done->message.text, "Fine.");
  EXPECT_EQ(done->message.parent_message_uuid, q2_);
  // The flag is still true from the first save, and that is what refuses this call: the same
  // capture with a fresh flag is accepted below.
  EXPECT_EQ(error_text(finish_assistant_reply(*db_, h, {"again", {}, std::nullopt}, saved).error()),
            "unsupported operation: Answer already saved");
  // Another reply to the same question is no change; a deleted session is.
  bool other = false;
  EXPECT_TRUE(finish_assistant_reply(*db_, h, {"second", {}, std::nullopt}, other));
  ASSERT_TRUE(delete_session(*db_, session_));
  bool late = false;
  auto refused = finish_assistant_reply(*db_, h, {"late", {}, std::nullopt}, late);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ChatDbError::Code::ConversationChanged);
  EXPECT_FALSE(late);
}

// Only the dataset varies, so a test decides by that name whether a source and a passage belong
// together.
records::GroundedSource pack_source(std::string dataset) {
  return {records::GroundedSource::AvnoPack{{std::move(dataset), "Simple Wikipedia", "Encyclopedia", "Moon",
                                            "https://simple.wikipedia.org/wiki/Moon", "CC BY-SA 4.0",
                                            "https://creativecommons.org/licenses/by-sa/4.0/"}}};
}

records::IncludedPassage pack_passage(std::string dataset) {
  return *retrieval::full_text_passage({records::PackPassageLocator{std::move(dataset), std::string(64, 'a'), 3}},
                                       "The Moon orbits the Earth.");
}

TEST_F(ConversationStateTest, AGroundedReplyKeepsItsEvidenceOrSaysWhyNot) {
  auto h = capture_conversation_history(*db_, session_, {q1_, r1_, q2_}).value();
  bool saved = false;
  auto done = finish_assistant_reply(*db_, h, {"It orbits.", {pack_source("simplewiki")}, std::nullopt,
                                               {pack_passage("simplewiki")}}, saved);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(done->warnings.empty());
  // Every source is a pack citation, so the line-based block is written.
  EXPECT_TRUE(done->message.text.ends_with("----- END AVNO KNOWLEDGE SOURCES -----")) << done->message.text;
  // The path now ends with the new reply, so the captured messages are the ones its evidence was
  // fingerprinted over.
  auto after = capture_conversation_history(*db_, session_, {q1_, r1_, q2_, done->message.message_uuid}).value();
  ASSERT_EQ(after.state.evidence.size(), 1u);
  auto evidence = json::from_value<records::AnswerEvidence>(after.state.evidence[0]).value();
  EXPECT_EQ(evidence.assistant_message_uuid, done->message.message_uuid);
  // The fingerprint covers all four messages, the reply itself included, and not just the three it
  // answers.
  EXPECT_EQ(evidence.prefix_fingerprint, conversation::history_fingerprint(history_messages(after.messages)));
  EXPECT_EQ(records::write_included_passages_json(evidence.passages),
            records::write_included_passages_json({pack_passage("simplewiki")}));

  // A passage of a pack the answer does not cite, or a reply without sources, keeps nothing.
  for (const auto& sources : {std::vector{pack_source("otherwiki")}, std::vector<records::GroundedSource>{}}) {
    // The path stops at q2 again, so each pass adds another reply to the same question.
    auto h2 = capture_conversation_history(*db_, session_, {q1_, r1_, q2_}).value();
    bool saved2 = false;
    auto other = finish_assistant_reply(*db_, h2, {"Again.", sources, std::nullopt, {pack_passage("simplewiki")}},
                                        saved2);
    ASSERT_TRUE(other);
    // Lost evidence is only a warning: the call succeeds and the reply counts as saved.
    ASSERT_EQ(other->warnings.size(), 1u);
    EXPECT_EQ(other->warnings[0].text, "Reply saved, but its source references could not be retained");
    EXPECT_TRUE(saved2);
  }
  auto last = capture_conversation_history(*db_, session_, {q1_, r1_, q2_, done->message.message_uuid}).value();
  // Still the first reply's entry: the two later replies neither added one nor displaced it.
  EXPECT_EQ(last.state.evidence.size(), 1u);
}

// A stored entry is read as AnswerEvidence (array form too) and its passages are checked when the
// state is read: an invalid entry is dropped at once, so it takes no slot, is not written back
// and does not hide a later valid entry of the same answer.
TEST_F(ConversationStateTest, StoredEvidenceIsCheckedWhenTheStateIsRead) {
  const std::vector<std::uint8_t> key(32, 7);
  records::IncludedPassage unusable = pack_passage("simplewiki");
  // This one field makes the passage invalid; pack_passage yields version 1, as the check further
  // down shows.
  unusable.cleaning_version = 2;
  const std::string fingerprint(64, 'f');
  records::ConversationStateRecord stored;
  stored.session_uuid = session_;
  // An invalid entry for r1, a valid one for r1, then one for q2 in array form, with its fields in
  // the order identifier, fingerprint, passages.
  stored.evidence = {
      json::to_value(records::AnswerEvidence{r1_, fingerprint, {unusable}}),
      json::to_value(records::AnswerEvidence{r1_, fingerprint, {pack_passage("simplewiki")}}),
      json::Value(json::Array{json::Value(q2_.to_string()), json::Value(fingerprint),
                              json::to_value(std::vector{pack_passage("otherwiki")})}),
  };
  // Encoding accepts the invalid entry, so its removal below is the work of the decoding.
  auto sealed = encode_conversation_state(key, stored);
  ASSERT_TRUE(sealed) << sealed.error().text();
  auto read = decode_stored_conversation_state(key, *sealed, session_);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->evidence.size(), 2u);
  const auto first = json::from_value<records::AnswerEvidence>(read->evidence[0]).value();
  EXPECT_EQ(first.assistant_message_uuid, r1_);
  // Version 1 identifies the survivor as the second r1 entry and not the invalid one before it.
  EXPECT_EQ(first.passages[0].cleaning_version, 1u);
  // The entry stored as an array comes back as an object, so later code meets one form.
  EXPECT_TRUE(read->evidence[1].is_object());
  EXPECT_EQ(json::from_value<records::AnswerEvidence>(read->evidence[1]).value().assistant_message_uuid, q2_);
  // Written again, the state holds only what was kept.
  auto again = decode_stored_conversation_state(key, encode_conversation_state(key, *read).value(), session_);
  EXPECT_EQ(records::write_evidence_list_json(again->evidence), records::write_evidence_list_json(read->evidence));
}

}  // namespace
}  // namespace avno::db
