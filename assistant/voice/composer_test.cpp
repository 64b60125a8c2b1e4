/*
 * Checks the composer through tables of joins: the composed text and caret for valid ranges, the
 * refusal of bad ranges, and the plainer rule for running text.
 */
#include "assistant/voice/composer.h"

#include <gtest/gtest.h>

namespace avno::voice {
namespace {

// `start`, `end` and `caret` are UTF-16 units while the strings are UTF-8: "nice " plus one emoji
// is 7 units but 9 bytes.
struct InsertCase {
  const char* text;
  std::uint32_t start, end;
  const char* voice;
  const char* expected;
  std::uint32_t caret;
};

TEST(ComposeInsertion, SpacesFollowTheWritingConventions) {
  const InsertCase cases[] = {
      {"hello", 5, 5, "world", "hello world", 11},
      {"see (", 5, 5, "world", "see (world", 10},
      {"hello", 5, 5, ", then", "hello, then", 11},
      {"hello", 5, 5, ". Then", "hello. Then", 11},
      {"a/", 2, 2, "b", "a/b", 3},
      {"mail me@", 8, 8, "home", "mail me@home", 12},
      {"nice \xF0\x9F\x98\x80", 7, 7, "yes", "nice \xF0\x9F\x98\x80yes", 10},
      {"hello", 5, 5, "\xF0\x9F\x98\x80", "hello\xF0\x9F\x98\x80", 7},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 2, 2, "\xE8\xAA\x9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 3},
      {"hello", 5, 5, "\xE8\xAA\x9E", "hello\xE8\xAA\x9E", 6},
      {"costs $", 7, 7, "5", "costs $5", 8},
      {"paid 5 $", 8, 8, "today", "paid 5 $ today", 14},
      {"say \"", 5, 5, "hi", "say \"hi", 7},
      {"said \"no\"", 9, 9, "then", "said \"no\" then", 14},
      {"cafe\xCC\x81", 5, 5, "ok", "cafe\xCC\x81 ok", 8},  // the accent is skipped, the e counts
      {"hello world", 6, 11, "there", "hello there", 11},
      {"hello", 0, 0, "oh", "oh hello", 3},
      {"", 0, 0, "hi", "hi", 2},
  };
  for (const auto& c : cases) {
    // The ASSERT ends the test before an empty result could be dereferenced; the EXPECT lines let
    // the remaining cases run.
    auto out = compose_insertion(c.text, c.start, c.end, c.voice);
    ASSERT_TRUE(out.has_value()) << c.text;
    EXPECT_EQ(out->text, c.expected) << c.text;
    EXPECT_EQ(out->caret_utf16, c.caret) << c.text;
  }
}

TEST(ComposeInsertion, RefusesOffsetsOffCharacterBoundaries) {
  // The literal is split before "b" because a hex escape takes as many hex digits as follow, and
  // "b" is one.
  const std::string emoji_text = "a\xF0\x9F\x98\x80" "b";  // a, one surrogate pair, b: 4 units
  // Offset 2 lies inside the surrogate pair and 5 is past the end. In {3, 1} both offsets are on
  // boundaries, but their order is reversed.
  const std::pair<std::uint32_t, std::uint32_t> ranges[] = {{2, 2}, {1, 2}, {2, 3}, {5, 5}, {3, 1}};
  for (const auto& [start, end] : ranges) {
    auto out = compose_insertion(emoji_text, start, end, "x");
    ASSERT_FALSE(out.has_value()) << start << "," << end;
    EXPECT_EQ(out.error().message(), "Text range is not on a character boundary");
  }
  // These two ranges replace exactly "b" and exactly the emoji, showing that the end of the text
  // and both sides of a pair are valid offsets.
  EXPECT_TRUE(compose_insertion(emoji_text, 3, 4, "x").has_value());
  EXPECT_TRUE(compose_insertion(emoji_text, 1, 3, "x").has_value());
}

TEST(WordSeparator, JoinsRunningText) {
  EXPECT_EQ(word_separator("hello", "world"), " ");
  EXPECT_EQ(word_separator("", "world"), "");
  EXPECT_EQ(word_separator("hello ", "world"), "");
  EXPECT_EQ(word_separator("hello", " world"), "");
  EXPECT_EQ(word_separator("hello", ""), "");
  EXPECT_EQ(word_separator("hello", "\xE3\x81\x82"), "");
  EXPECT_EQ(word_separator("\xE3\x81\x82", "hello"), "");
  // `insertion_separator` would return nothing for the same pair, because a comma is a closing
  // mark.
  EXPECT_EQ(word_separator("hello", ","), " ");  // punctuation matters only when inserting
}

}  // namespace
}  // namespace avno::voice
