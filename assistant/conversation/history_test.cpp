/*
 * Pins down the history checks, the fingerprint, the rendering of prompt messages and the texts of
 * preparation errors. The histories come from the chat helper, and the tests then alter single
 * fields to break one rule at a time. The expectations imply that chat numbers its messages from
 * test_uuid(1), which the grounded context and tool turn tests depend on.
 */
#include "assistant/conversation/history.h"

#include <gtest/gtest.h>

#include "assistant/conversation/conversation_test_support.h"
#include "assistant/conversation/preparation_error.h"

namespace avno::conversation {
namespace {

using testing::chat;
using testing::test_uuid;

TEST(HistoryCheckTest, LimitsAndChainRules) {
  std::vector<std::string> texts(20000, "x");
  auto long_history = chat(texts);
  EXPECT_EQ(validate_history(long_history), HistoryCheck::valid);
  // The copied message also repeats an id, but the count is checked before the ids, so the verdict
  // is too_large and not invalid.
  long_history.push_back(long_history.back());
  EXPECT_EQ(validate_history(long_history), HistoryCheck::too_large);

  // Lands exactly on the byte limit: 33554430 for the first text, 1 for "b" and 1 for the
  // attachment id "i". The one-byte name added below goes over it.
  auto big = chat({std::string(33554432 - 2, 'a'), "b"});
  big[1].attachments.push_back({"i", "", 99, AttachmentKind::image});
  EXPECT_EQ(validate_history(big), HistoryCheck::valid);  // sizes do not count, ids do
  big[1].attachments[0].name = "n";
  EXPECT_EQ(validate_history(big), HistoryCheck::too_large);

  auto middle = chat({"a", "b"});
  // A parent outside the history is fine for the first message. Giving the second message that
  // same id then counts as a duplicate.
  middle[0].parent_id = test_uuid(99);
  EXPECT_EQ(validate_history(middle), HistoryCheck::valid);
  middle[1].id = test_uuid(99);
  EXPECT_EQ(validate_history(middle), HistoryCheck::invalid);
  auto broken = chat({"a", "b", "c"});
  broken[2].parent_id.reset();
  EXPECT_EQ(validate_history(broken), HistoryCheck::invalid);
  auto mixed = chat({"a", "b"});
  mixed[1].session_id = test_uuid(7);
  EXPECT_EQ(validate_history(mixed), HistoryCheck::invalid);
}

TEST(HistoryCheckTest, FingerprintIsStableAndCoversEveryStoredField) {
  // An empty prefix still hashes the tag and an empty list, so it has a fixed value of its own.
  EXPECT_EQ(history_fingerprint({}), "fb6a3b81516b0926ba2e5a1127d49f2dbb91493d5227d96a4cefc11ea72c5a45");
  // The explicit length keeps the NUL in the text. The fingerprint covers the stored text, whereas
  // rendering would drop that character.
  auto one = chat({std::string("hi\0", 3)});
  one[0].attachments.push_back({"a", "a.png", 12, AttachmentKind::image});
  EXPECT_EQ(history_fingerprint(one), "c07a91dc1595b9d3834b945b3687d3c7c92851f669c21a1895327fbb68d64586");

  const auto base = chat({"hello", "world"});
  const std::string print = history_fingerprint(base);
  EXPECT_EQ(print, history_fingerprint(chat({"hello", "world"})));
  auto edited = base;
  edited[1].text = "worle";
  EXPECT_NE(history_fingerprint(edited), print);
  edited = base;
  edited[0].parent_id = test_uuid(9);
  EXPECT_NE(history_fingerprint(edited), print);
}

TEST(HistoryRenderTest, MessageTextsAttachmentsAndMemorySection) {
  auto h = chat({std::string("a\0b", 3), "answer<think>hidden</think>"});
  h[0].attachments.push_back({"i1", "a.png", 12, AttachmentKind::image});
  EXPECT_EQ(render_history_content(h[0]),
            "ab\n[Historical attachment metadata; no image contents inferred: "
            "[{\"kind\":\"image\",\"name\":\"a.png\",\"size\":12}]]");
  EXPECT_EQ(history_message_text(h[1]).find("hidden"), std::string::npos);

  auto messages = compose_prompt_messages("sys", std::string("m\"1"), std::span(h).first(0), "now");
  ASSERT_EQ(messages.size(), 2u);
  // Cuts off "sys" (3 bytes) and the memory as a JSON string (6 bytes: two outer quotes, m, a
  // backslash, a quote and 1), which leaves the fixed memory section.
  const std::string fixed = messages[0].content.substr(3, messages[0].content.size() - 3 - 6);
  EXPECT_EQ(fixed.size(), 255u);
  EXPECT_TRUE(messages[0].content.ends_with("\n\"m\\\"1\"")) << messages[0].content;
  EXPECT_EQ(compose_prompt_messages("sys", std::nullopt, {}, "now")[0].content, "sys");
  // A memory that is present but empty keeps the section and ends in an empty JSON string, unlike
  // std::nullopt above.
  EXPECT_EQ(compose_prompt_messages("sys", std::string(), {}, "now")[0].content.substr(fixed.size() + 3), "\"\"");
}

TEST(HistoryRenderTest, GroundedContextAndToolTurns) {
  const auto h = chat({"q1", "r1", "q2", "r2"});
  GroundedContextText current{"CTX", std::nullopt};
  auto m = render_prompt_messages("s", current, {}, std::nullopt, {}, "now");
  EXPECT_EQ(m[1].content, "CTX\n\nnow");
  // Id 3 belongs to "q2", the third history message. It sits at index 3 because the system message
  // takes index 0.
  GroundedContextText earlier{"CTX", test_uuid(3)};
  m = render_prompt_messages("s", earlier, {}, std::nullopt, h, "now");
  EXPECT_EQ(m[3].content, "CTX\n\nq2");

  records::StoredTurn turn;
  turn.calls = {{"list_to_dos", {}}};
  turn.todo.responses = {"one", "two"};
  turn.offer = records::TurnOfferState::confirmed;
  ToolTurns turns{{test_uuid(2), turn}};
  m = render_prompt_messages("s", std::nullopt, turns, std::nullopt, h, "now");
  // Eight messages: system, q1, the calls, two tool results, q2, r2 and now. The text "r1" is
  // gone, since the calls and results stand in for it.
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(m[2].role, "assistant");
  EXPECT_EQ(m[2].content, "");
  EXPECT_EQ(m[2].tool_calls.size(), 1u);
  EXPECT_EQ(m[3].content, "one\n(The user confirmed these changes.)");
  EXPECT_EQ(m[4].content, "two\n(The user confirmed these changes.)");
  EXPECT_EQ(m[5].content, "q2");
}

TEST(PreparationErrorTest, DisplayTexts) {
  EXPECT_EQ(PreparationError::failed("").message(), "Conversation preparation failed: ");
  EXPECT_EQ(PreparationError::of_kind(1).message(), "Conversation history exceeds the supported preparation limit");
  // Checks just the ending, so the rest of the sentence can change without touching this test.
  EXPECT_TRUE(PreparationError::current_too_long().message().ends_with("adjust model limits."));
  EXPECT_EQ(PreparationError::of_kind(4).kind(), PreparationError::Kind::unusable_memory);
}

}  // namespace
}  // namespace avno::conversation
