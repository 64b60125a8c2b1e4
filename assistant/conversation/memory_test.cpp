/*
 * Checks the memory requests and acceptance rules directly, then drives select_fold and
 * fragment_step by hand in the order the preparation uses. FakeServices hands out the scripted
 * generations and records what is stored, so a test can compare the fold, the retry flags and the
 * stored record after a step. Message ids count from 1, which makes test_uuid(4) the message at
 * index 3.
 */
#include "assistant/conversation/memory.h"

#include <gtest/gtest.h>

#include "assistant/conversation/conversation_test_support.h"
#include "assistant/conversation/prepare.h"
#include "assistant/llm/history.h"

namespace avno::conversation {
namespace {

using testing::chat;
using testing::FakeServices;
using testing::test_session;
using testing::test_uuid;
using records::FinishReason;

TEST(MemoryTest, RequestsAndAcceptance) {
  // 1000 prompt tokens are more than twice 384, so the echo stop is present; twice 512 is 1024, so
  // the request below has none.
  auto request = memory_generation_request({}, 384, 1000);
  ASSERT_TRUE(request);
  ASSERT_EQ(request->stop_sequences->size(), 1u);
  EXPECT_EQ(request->stop_sequences->front(), "{\"fragment_start_byte\":");
  EXPECT_EQ(request->stop_sequences->front().size(), 23u);
  EXPECT_EQ(*request->temperature, 0.0f);
  EXPECT_TRUE(memory_generation_request({}, 512, 1000)->stop_sequences->empty());
  // One more than the largest signed 32-bit value.
  EXPECT_FALSE(memory_generation_request({}, 2147483648ull, 1));

  // One byte over the limit of 16384.
  EXPECT_EQ(accept_memory_text(std::string(16385, 'a'), FinishReason::eog).error().message(),
            "The model did not return usable conversation memory");
  EXPECT_EQ(accept_memory_text("<think>x</think>  ", FinishReason::eog).error().kind(),
            PreparationError::Kind::unusable_memory);
  // The text is usable, but the model was cut off, and the finish reason is checked first.
  EXPECT_EQ(accept_memory_text("fine", FinishReason::output_limit).error().kind(),
            PreparationError::Kind::summary_unfinished);
  EXPECT_EQ(*accept_memory_text("keep <think>x</think>", FinishReason::eog), llm::strip_history_blocks("keep <think>x</think>"));
  EXPECT_EQ(std::string(kShortenSentence).size(), 111u);
  EXPECT_NE(memory_instructions(true), memory_instructions(false));
}

TEST(MemoryTest, EntriesAndFragments) {
  auto h = chat({"q1", "r1", "q2"});
  const auto entries = json::write(json::Value(memory_history_entries(h, {})));
  EXPECT_EQ(entries,
            "[{\"id\":\"00000000-0000-4000-8000-000000000001\",\"role\":\"user\",\"text\":\"q1\"},"
            "{\"completion\":\"unknown\",\"id\":\"00000000-0000-4000-8000-000000000002\",\"role\":\"assistant\","
            "\"text\":\"r1\"},{\"id\":\"00000000-0000-4000-8000-000000000003\",\"role\":\"user\",\"status\":"
            "\"unanswered\",\"text\":\"q2\"}]");
  // The JSON has six bytes, as the accented letter takes two. A length of 2 takes the bracket and
  // the quote and stops right before that letter.
  FoldState fold{"[\"\xc3\xa9\"]", std::nullopt, 1, 0};
  const auto messages = memory_fragment_messages(false, fold, 2);
  EXPECT_EQ(messages[1].content,
            "{\"fragment_start_byte\":0,\"history_fragment\":\"[\\\"\",\"history_total_bytes\":6,"
            "\"last_fragment\":false,\"previous_summary\":\"\"}");
}

TEST(MemoryTest, TurnsAndTrust) {
  auto h = chat({"q1", "r1", "q2", "r2", "q3"});
  const std::vector<std::pair<std::size_t, std::size_t>> expected{{0, 2}, {2, 4}, {4, 5}};
  EXPECT_EQ(turn_ranges(h), expected);
  const StoredMemory memory{history_fingerprint(std::span(h).first(2)), "m", test_uuid(2), test_session()};
  EXPECT_EQ(trusted_memory_coverage(memory, test_session(), h), 2u);
  // The boundary id is still in the history, but the fingerprint of one message cannot match the
  // two covered by it.
  StoredMemory edited = memory;
  edited.fingerprint = history_fingerprint(std::span(h).first(1));
  EXPECT_FALSE(trusted_memory_coverage(edited, test_session(), h));
  // Here id and fingerprint both agree, which leaves the assistant message after the boundary as
  // the reason for refusal.
  const StoredMemory before_reply{history_fingerprint(std::span(h).first(1)), "m", test_uuid(1), test_session()};
  EXPECT_FALSE(trusted_memory_coverage(before_reply, test_session(), h));  // followed by an answer
}

// Takes the reply reserve from prompt_budget for the same context size. Both results are
// dereferenced unchecked, so the arguments must describe a valid history and a context with enough
// room.
PreparationState state_for(std::vector<HistoryMessage> h, std::uint64_t context) {
  auto budget = prompt_budget(context, std::nullopt);
  return *build_preparation_input(test_session(), std::move(h), "sys", "now", context, budget->reply_reserve,
                                  std::nullopt);
}

TEST(MemoryTest, FourTurnsFoldAtMostTwoAndStoreOneMemory) {
  auto h = chat({"q1", "r1", "q2", "r2", "q3", "r3", "q4", "r4"});
  auto state = state_for(h, 8192);
  EXPECT_EQ(state.memory_allowance, 512u);
  FakeServices services;
  MemoryRun run;
  ASSERT_EQ(*select_fold(state, run, services), MemoryStep::progress);
  // Four turns leave two as candidates, and both fit: two turns of two messages end at index 4.
  EXPECT_EQ(run.fold->end_index, 4u);
  services.generations.push_back({"summary", FinishReason::eog});
  ASSERT_EQ(*fragment_step(state, run, services), MemoryStep::progress);
  ASSERT_EQ(services.stored.size(), 1u);
  EXPECT_EQ(state.covered, 4u);
  EXPECT_EQ(services.stored[0].boundary_id, test_uuid(4));
  EXPECT_EQ(services.stored[0].fingerprint, history_fingerprint(std::span(h).first(4)));
}

TEST(MemoryTest, UnusableFragmentIsRetriedOnceThenFallsBack) {
  auto state = state_for(chat({"q1", "r1", "q2"}), 2048);
  EXPECT_EQ(state.memory_allowance, 512u);
  EXPECT_EQ(state.memory_prompt_budget, 1280u);
  FakeServices services;
  MemoryRun run;
  ASSERT_TRUE(select_fold(state, run, services));
  // The first answer ends at the stop sequence, which sets echo as well as retry. The second ends
  // normally but is empty, and a rejected retry falls back.
  services.generations = {{"{\"x", FinishReason::stop_sequence}, {"", FinishReason::eog}};
  EXPECT_EQ(*fragment_step(state, run, services), MemoryStep::progress);
  EXPECT_TRUE(run.echo);
  EXPECT_TRUE(run.retry);
  EXPECT_EQ(*fragment_step(state, run, services), MemoryStep::fall_back);
  EXPECT_TRUE(services.stored.empty());
}

TEST(MemoryTest, FragmentsNeverSplitACharacter) {
  // The two-byte letter sits in the middle of a long message, in a context small enough to put
  // pressure on the fragment size.
  auto state = state_for(chat({std::string(600, 'a') + "\xc3\xa9" + std::string(600, 'b'), "r"}), 1024);
  EXPECT_EQ(state.memory_allowance, 256u);
  EXPECT_EQ(state.memory_prompt_budget, 512u);
  FakeServices services;
  MemoryRun run;
  ASSERT_TRUE(select_fold(state, run, services));
  for (int i = 0; i < 8; ++i) services.generations.push_back({"s", FinishReason::eog});
  // The fold is tested first because fragment_step dereferences it, and the last fragment resets
  // it. For the same reason the body tests it again before reading the next start byte.
  while (run.fold && *fragment_step(state, run, services) == MemoryStep::progress) {
    if (run.fold) {
      const unsigned char at = static_cast<unsigned char>(run.fold->history_json[run.fold->next_start]);
      EXPECT_NE(at & 0xC0, 0x80);
    }
  }
  // Answers to earlier fragments live only in the fold; the store sees one record, after the last
  // fragment.
  EXPECT_EQ(services.stored.size(), 1u);
}

}  // namespace
}  // namespace avno::conversation
