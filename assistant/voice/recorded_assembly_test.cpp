/*
 * Runs windows through the assembly: two in succession, where the second takes its context and
 * carried words from the first step, then colliding words, then a window with nothing new.
 */
#include "assistant/voice/recorded_assembly.h"

#include <gtest/gtest.h>

namespace avno::voice {
namespace {

TEST(RecordedAssembly, ContinuesAfterTheCarriedWordsWithoutRepeatingThem) {
  // The live pass committed "one two" and still showed "three".
  const CommitContext context{TimedWord{"two", 30000, 36000}, 36000};
  // Carried words are in absolute samples, unlike the new words below.
  const std::vector<TimedWord> carried = {{"three", 40000, 46000}};
  // The window starts 1.5 s before "two"; it hears "two three four five" (window-relative).
  const std::uint64_t s = 6000, e = 100000;
  // Adding `s` puts "three" at 40000 to 46000, exactly on the carried word, so it appears once.
  // "two" lands at 30100 to 36000, on the word already committed.
  const std::vector<TimedWord> fresh = {
      {"two", 24100, 30000}, {"three", 34000, 40000}, {"four", 50000, 56000}, {"five", 80000, 86000}};
  auto step = assemble_recorded_transcript(context, fresh, carried, s, e, false);
  ASSERT_TRUE(step.has_value()) << step.error().message();
  ASSERT_TRUE(step->committed_text);
  EXPECT_EQ(*step->committed_text, "three four");  // "five" ends after e - 1.5 s
  EXPECT_EQ(step->commit_start, 36000u);
  EXPECT_EQ(step->commit_end, 62000u);
  EXPECT_EQ(step->hypothesis, "five");
  EXPECT_EQ(step->context.committed_mark, 62000u);

  // "five" shifts to 86000 to 92000, where the first step left it. A final window has no guard, so
  // it is committed.
  auto last = assemble_recorded_transcript(step->context, {{"five", 30000, 36000}}, step->remaining, 56000, 120000, true);
  ASSERT_TRUE(last.has_value()) << last.error().message();
  EXPECT_EQ(*last->committed_text, "five");
  EXPECT_TRUE(last->remaining.empty());
}

TEST(RecordedAssembly, ACarriedWordCollidingWithANewOneIsAnAlignmentFault) {
  const CommitContext context{};
  const std::vector<TimedWord> carried = {{"cat", 1000, 9000}};
  // The overlap is 5000 samples, less than half of the 16000 that "dog" lasts, so the words do not
  // match but still collide inside the window.
  auto inside = assemble_recorded_transcript(context, {{"dog", 4000, 20000}}, carried, 0, 50000, false);
  EXPECT_EQ(inside.error().kind, VoiceErrorKind::alignment_lost);
  // Here "cat" ends at 90000, past the window, which selects the other error kind.
  auto beyond = assemble_recorded_transcript(context, {{"dog", 0, 4000}}, {{"cat", 2000, 90000}}, 0, 50000, false);
  EXPECT_EQ(beyond.error().kind, VoiceErrorKind::finalize_failed);
}

TEST(RecordedAssembly, NoNewWordsKeepTheCarriedOnes) {
  const CommitContext context{TimedWord{"two", 30000, 36000}, 36000};
  const std::vector<TimedWord> carried = {{"three", 40000, 46000}};
  // "two" shifts to 30000 to 36000, the committed word itself, so no new word remains.
  auto step = assemble_recorded_transcript(context, {{"two", 24000, 30000}}, carried, 6000, 60000, false);
  ASSERT_TRUE(step.has_value());
  EXPECT_FALSE(step->committed_text);
  EXPECT_EQ(step->hypothesis, "three");
  EXPECT_EQ(step->remaining, carried);
}

}  // namespace
}  // namespace avno::voice
