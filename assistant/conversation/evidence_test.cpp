/*
 * Checks how the evidence list accepts, replaces and evicts entries, on histories made by chat.
 * Small pack passages stand for ordinary answers, while note passages with long document ids bring
 * lists close to a byte limit. Tests of eviction save growing histories into one state and compare
 * the answer ids that remain.
 */
#include "assistant/conversation/evidence.h"

#include <gtest/gtest.h>

#include "assistant/conversation/conversation_test_support.h"
#include "assistant/retrieval/passage.h"
#include "libs/json/schema.h"

namespace avno::conversation {
namespace {

using testing::chat;
using testing::test_session;

records::IncludedPassage passage(std::uint32_t row, std::string_view text = "passage text") {
  return *retrieval::full_text_passage({records::PackPassageLocator{"simplewiki", std::string(64, 'a'), row}}, text);
}

// A note passage whose document id is `length` bytes, to reach the byte limits.
records::IncludedPassage wide_passage(std::size_t length) {
  records::NotePassageLocator note{"0123abcd-0000-4000-8000-00000000000f", std::string(length, 'n'),
                                   std::string(64, 'b'), std::string(64, 'c'), 0};
  return *retrieval::full_text_passage({note}, "note text");
}

// Seven wide passages whose list is as close under `limit` bytes as the lengths allow.
std::vector<records::IncludedPassage> seven_wide_under(std::size_t limit) {
  // Each step lengthens all seven ids by one ASCII byte, so the list grows by seven bytes and ends
  // fewer than seven under the limit. Length 1 is taken as fitting without a check.
  std::size_t length = 1;
  while (records::write_included_passages_json(std::vector(7, wide_passage(length + 1))).size() <= limit) ++length;
  return std::vector(7, wide_passage(length));
}

records::ConversationStateRecord empty_state() {
  records::ConversationStateRecord state;
  // build_answer_evidence refuses a history of another session, so the state needs the session id
  // that chat gives its messages.
  state.session_uuid = test_session();
  return state;
}

// The answer ids of the entries, oldest first.
std::vector<json::Uuid> answers(const records::ConversationStateRecord& state) {
  std::vector<json::Uuid> out;
  for (const auto& entry : state.evidence) out.push_back(json::from_value<records::AnswerEvidence>(entry)->assistant_message_uuid);
  return out;
}

TEST(AnswerEvidence, PassageListLimits) {
  EXPECT_FALSE(validate_included_passages({}));
  std::vector<records::IncludedPassage> seven(7, passage(1));
  // Seven copies of one passage pass: duplicates do not make a list invalid.
  EXPECT_TRUE(validate_included_passages(seven));
  seven.push_back(passage(2));
  EXPECT_FALSE(validate_included_passages(seven));
  auto broken = passage(1);
  broken.cleaning_version = 2;
  EXPECT_FALSE(validate_included_passages(std::vector{broken}));
  auto at_limit = seven_wide_under(kMaxAnswerPassagesBytes);
  EXPECT_TRUE(validate_included_passages(at_limit));
  // One id grows by eight bytes, more than the gap of at most six that seven_wide_under leaves
  // below the limit.
  at_limit[0] = wide_passage(std::get<records::NotePassageLocator>(at_limit[0].locator.locator).document_id.size() + 8);
  EXPECT_FALSE(validate_included_passages(at_limit));
}

TEST(AnswerEvidence, RecordsOnlyForAnAssistantAnswerOfTheSession) {
  auto state = empty_state();
  EXPECT_FALSE(build_answer_evidence(state, chat({"q"}), {passage(1)}));
  EXPECT_FALSE(build_answer_evidence(state, chat({"q", "a", "q2"}), {passage(1)}));
  EXPECT_FALSE(build_answer_evidence(state, chat({"q", "a"}), {}));
  auto foreign = chat({"q", "a"});
  foreign[1].session_id = testing::test_uuid(99);
  EXPECT_FALSE(build_answer_evidence(state, foreign, {passage(1)}));
  auto unchained = chat({"q", "a"});
  // Without its parent the answer is no longer chained to the question, so the history is invalid
  // although sender and session are right.
  unchained[1].parent_id.reset();
  EXPECT_FALSE(build_answer_evidence(state, unchained, {passage(1)}));
  EXPECT_TRUE(state.evidence.empty());

  const auto history = chat({"q", "a"});
  ASSERT_TRUE(build_answer_evidence(state, history, {passage(1)}));
  auto entry = json::from_value<records::AnswerEvidence>(state.evidence.at(0)).value();
  EXPECT_EQ(entry.assistant_message_uuid, history[1].id);
  EXPECT_EQ(entry.prefix_fingerprint, history_fingerprint(history));
  EXPECT_EQ(entry.passages.size(), 1u);
}

TEST(AnswerEvidence, TheNinthAnswerDropsTheOldestAndASecondSaveMovesToTheEnd) {
  auto state = empty_state();
  std::vector<std::string> texts;
  std::vector<json::Uuid> ids;
  for (int i = 0; i < 9; ++i) {
    texts.push_back("q" + std::to_string(i));
    texts.push_back("a" + std::to_string(i));
    const auto history = chat(texts);
    ids.push_back(history.back().id);
    ASSERT_TRUE(build_answer_evidence(state, history, {passage(static_cast<std::uint32_t>(i))}));
  }
  // Nine saves against a limit of eight: the entry for "a0" is gone, those for "a1" to "a8" remain
  // in order.
  EXPECT_EQ(answers(state), std::vector(ids.begin() + 1, ids.end()));

  // The same answer saved again (here the third-newest) leaves one entry, now the last.
  auto prefix = std::vector(texts.begin(), texts.end() - 4);
  // The 18 texts less 4 leave 14, ending with "a6". chat gives ids by position, so this saves the
  // answer ids[6] again.
  ASSERT_TRUE(build_answer_evidence(state, chat(prefix), {passage(40)}));
  auto expected = std::vector(ids.begin() + 1, ids.end());
  std::erase(expected, ids[6]);
  expected.push_back(ids[6]);
  EXPECT_EQ(answers(state), expected);

  remove_answer_evidence(state, ids[6]);
  EXPECT_EQ(state.evidence.size(), 7u);
}

TEST(AnswerEvidence, AnEntryTooLargeForTheListDoesNotSurvive) {
  auto state = empty_state();
  ASSERT_TRUE(build_answer_evidence(state, chat({"q", "a"}), {passage(1)}));
  // Valid as an answer's passages, but with its answer id and fingerprint over the list's limit.
  const auto big = seven_wide_under(kMaxAnswerPassagesBytes);
  ASSERT_TRUE(validate_included_passages(big));
  // The small entry is the oldest and goes first, but the big one alone is still over the limit
  // and goes too. A false result can therefore come with a changed state, here an emptied one.
  EXPECT_FALSE(build_answer_evidence(state, chat({"q", "a", "q2", "a2"}), big));
  EXPECT_TRUE(state.evidence.empty());
}

TEST(AnswerEvidence, TheListKeepsItsByteLimitByDroppingTheOldest) {
  auto state = empty_state();
  ASSERT_TRUE(build_answer_evidence(state, chat({"q", "a"}), {passage(1)}));
  ASSERT_TRUE(build_answer_evidence(state, chat({"q", "a", "q2", "a2"}), seven_wide_under(8000)));
  EXPECT_EQ(state.evidence.size(), 2u);
  // Lists of about 8000 and 6000 bytes exceed 12288 together. Dropping the small first entry is
  // not enough, so the second goes as well and only the answer at message 6 stays.
  ASSERT_TRUE(build_answer_evidence(state, chat({"q", "a", "q2", "a2", "q3", "a3"}), seven_wide_under(6000)));
  EXPECT_EQ(answers(state), (std::vector{testing::test_uuid(6)}));
}

}  // namespace
}  // namespace avno::conversation
