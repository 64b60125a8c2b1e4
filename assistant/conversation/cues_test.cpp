/*
 * Runs the question cues over short sample questions, from back references through ownership and
 * comparison to word splitting.
 */
#include "assistant/conversation/cues.h"

#include <gtest/gtest.h>

namespace avno::conversation {
namespace {

TEST(QuestionCues, RefersToEarlierContext) {
  // The two long rows pin the look-ahead: in the first, "week" is the ninth word after "this" and
  // is not reached, so the question refers back; in the second it is the eighth and counts.
  // "That's" splits into "that" and "s", and "s" is no time word.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"What did we decide about it?", true},
      {"Summarise his argument", true},
      {"What happened this week?", false},
      {"What changed over the previous two decades?", false},
      {"Earlier this year the plan changed", false},
      {"Those seconds mattered", false},
      {"those centuries", false},
      {"previous millennia", false},
      {"Explain this", true},
      {"What about that 2023 report?", true},
      {"What happened in 2023 this   MONDAY", false},
      {"See you this May", true},
      {"That's right", true},
      {"this one two three four first second third fourth week", true},
      {"this one two three four first second third week", false},
      {"Tell me about the Moon", false},
      {"Was ist ÜBER IT passiert", true},
      {"", false},
  };
  for (const auto& [question, expected] : cases) EXPECT_EQ(refers_to_earlier_context(question), expected) << question;
}

TEST(QuestionCues, OwnershipAndComparison) {
  EXPECT_TRUE(mentions_my_or_our("my notes"));
  EXPECT_FALSE(mentions_my_or_our("that one is mine"));
  EXPECT_FALSE(mentions_my_or_our("ours"));
  EXPECT_TRUE(is_comparison_question("Is my plan better than the old one?"));
  EXPECT_FALSE(is_comparison_question("Compare plan A and plan B"));
  EXPECT_TRUE(is_comparison_question("How does our revenue differ from last year?"));
  EXPECT_FALSE(is_comparison_question("What is in my plan?"));
}

// Apostrophes and underscores separate words, while digits of another script count as word
// characters and are kept as written.
TEST(QuestionCues, WordsSplitOnEverythingButLettersAndDigits) {
  EXPECT_EQ(question_words("Ça-va? l'été_2023 ΣΟΦΊΑ ٣٤"),
            (std::vector<std::string>{"ça", "va", "l", "été", "2023", "σοφία", "٣٤"}));
}

}  // namespace
}  // namespace avno::conversation
