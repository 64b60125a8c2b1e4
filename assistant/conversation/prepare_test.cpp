/*
 * Runs the preparation from budget to result against fake services. The cases go from a history
 * that fits whole, through folding and falling back, to reuse of a stored memory; what the fake
 * recorded shows whether memory work took place.
 */
#include "assistant/conversation/prepare.h"

#include <gtest/gtest.h>

#include "assistant/conversation/conversation_test_support.h"

namespace avno::conversation {
namespace {

using testing::chat;
using testing::FakeServices;
using testing::test_session;
using testing::test_uuid;
using records::FinishReason;

// An empty budget in a case means that prompt_budget must refuse it with no_prompt_room.
TEST(PrepareTest, Budgets) {
  struct Case {
    std::uint64_t context;
    std::optional<std::uint64_t> reserve;
    std::optional<std::uint64_t> budget;
  };
  // 341 and 342 sit on either side of the limit: both reserve 85, which leaves 256, just the
  // overhead, or 257, a budget of one token. The 0 is an explicit reserve and must not be read as
  // the default.
  for (const Case& c : std::vector<Case>{{8192, std::nullopt, 5888}, {4096, std::nullopt, 2816},
                                         {341, std::nullopt, std::nullopt}, {342, std::nullopt, 1},
                                         {4096, 0, std::nullopt}, {257, 1, std::nullopt},
                                         {2147483648ull, std::nullopt, std::nullopt}}) {
    auto b = prompt_budget(c.context, c.reserve);
    if (!c.budget) {
      EXPECT_FALSE(b) << c.context;
      if (!b) {
        EXPECT_EQ(b.error().kind(), PreparationError::Kind::no_prompt_room);
      }
      continue;
    }
    ASSERT_TRUE(b) << c.context;
    EXPECT_EQ(b->prompt_budget, *c.budget) << c.context;
  }
  EXPECT_EQ(prompt_budget(8192, std::nullopt)->reply_reserve, 2048u);
}

// Chains the calls in their required order with the default reserve. The context must be one that
// prompt_budget accepts, because the budget is used without a check.
Prepared<PreparationResult> prepare(std::vector<HistoryMessage> h, std::uint64_t context, FakeServices& services,
                                    std::optional<StoredMemory> memory = std::nullopt, std::string current = "now") {
  auto budget = prompt_budget(context, std::nullopt);
  auto state = build_preparation_input(test_session(), std::move(h), "sys", std::move(current), context,
                                       budget->reply_reserve, std::move(memory));
  if (!state) return std::unexpected(state.error());
  return prepare_conversation_history(*state, services);
}

TEST(PrepareTest, ShortHistoryIsSentWhole) {
  FakeServices services;
  auto result = prepare(chat({"q1", "r1"}), 4096, services);
  ASSERT_TRUE(result);
  // The system text, two history messages and the current one. With an empty history only the
  // first and last remain.
  EXPECT_EQ(result->messages.size(), 4u);
  EXPECT_TRUE(services.summary_limits.empty());
  auto empty = prepare({}, 4096, services);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->messages.size(), 2u);
}

// A context of 1024 leaves 1024 - 256 - 256 = 512 tokens, which 5000 characters exceed on their
// own. The empty list of summary limits shows that the error came before any generation.
TEST(PrepareTest, CurrentTooLongFailsBeforeMemoryWork) {
  FakeServices services;
  auto result = prepare(chat({"q1", "r1"}), 1024, services, std::nullopt, std::string(5000, 'x'));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), PreparationError::Kind::current_too_long);
  EXPECT_TRUE(services.summary_limits.empty());
}

// Twenty messages of 400 characters face a budget of 2048 - 512 - 256 = 1280 tokens, so older ones
// must go into the memory. The memory is expected inside the system message, and the verbatim part
// must begin with a user message.
TEST(PrepareTest, LongHistoryFoldsIntoMemoryAndKeepsTheNewestTurns) {
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i) texts.push_back(std::string(400, static_cast<char>('a' + i)));
  FakeServices services;
  for (int i = 0; i < 10; ++i) services.generations.push_back({"memory text", FinishReason::eog});
  auto result = prepare(chat(texts), 2048, services);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_FALSE(services.stored.empty());
  EXPECT_NE(result->messages[0].content.find("Conversation memory follows"), std::string::npos);
  EXPECT_LE(result->prompt_tokens, prompt_budget(2048, std::nullopt)->prompt_budget);
  EXPECT_EQ(result->messages[1].role, "user");
}

// The same sizes as above but without a usable summary. The plain system text proves that no
// memory was put in, and the call still succeeds because the oldest turns are trimmed.
TEST(PrepareTest, FailedGenerationFallsBackToTheNewestWholeTurns) {
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i) texts.push_back(std::string(400, 'x'));
  FakeServices services;  // no generations: every summary fails
  auto result = prepare(chat(texts), 2048, services);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(services.stored.empty());
  EXPECT_EQ(result->messages[0].content, "sys");
  EXPECT_EQ(result->messages[1].role, "user");  // whole turns only
  EXPECT_LE(result->prompt_tokens, prompt_budget(2048, std::nullopt)->prompt_budget);
}

TEST(PrepareTest, StoredMemoryIsUsedOnlyWhenTheHistoryDoesNotFitWhole) {
  auto h = chat({"q1", "r1", "q2"});
  // The fingerprint covers the first two messages and the boundary id names the second; both must
  // match the history for the memory to be accepted.
  StoredMemory memory{history_fingerprint(std::span(h).first(2)), "old memory", test_uuid(2), test_session()};
  FakeServices services;
  auto result = prepare(h, 4096, services, memory);
  ASSERT_TRUE(result);
  // The memory is valid but left out, because all three messages fit beside the system and current
  // text, five in total.
  EXPECT_EQ(result->messages[0].content, "sys");
  EXPECT_EQ(result->messages.size(), 5u);

  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) texts.push_back(std::string(600, 'y'));
  auto long_history = chat(texts);
  // Covers eight of twelve messages. The remaining four fit beside the memory, so it is used as it
  // stands and nothing new is stored.
  StoredMemory long_memory{history_fingerprint(std::span(long_history).first(8)), "old memory", test_uuid(8),
                           test_session()};
  result = prepare(long_history, 2048, services, long_memory);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_NE(result->messages[0].content.find("old memory"), std::string::npos);
  EXPECT_TRUE(services.stored.empty());
}

}  // namespace
}  // namespace avno::conversation
