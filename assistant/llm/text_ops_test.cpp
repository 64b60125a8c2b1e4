/*
 * Runs the text helpers on literal inputs and compares exact results, with no model involved. The
 * stream helper replays the token loop's protocol: append a piece, ask for what can be shown, and
 * flush once at the end unless a stop sequence came first. Byte escapes are used where a character
 * has to be split between two calls.
 */
#include "assistant/llm/text_ops.h"

#include <gtest/gtest.h>

namespace avno::llm {
namespace {

// Feeds `pieces` one by one as the token loop does and returns what was shown, in order.
struct Streamed {
  std::vector<std::string> shown;
  bool stopped = false;
};
Streamed stream(const std::vector<std::string>& pieces, const std::vector<std::string>& stops) {
  Streamed out;
  std::string unsent;
  for (const auto& piece : pieces) {
    unsent += piece;
    // Without flush, a possible start of a stop sequence stays in unsent for the next piece. With
    // "END", "EN" is held until "D" completes it; with "hello E" only "hello " comes out.
    auto e = take_emittable_text(unsent, stops, false);
    if (e.text) out.shown.push_back(*e.text);
    if (e.stop_found) {
      out.stopped = true;
      return out;
    }
  }
  // Reached only when no stop sequence was found, so held-back text such as "EN" is now released.
  auto e = take_emittable_text(unsent, stops, true);
  if (e.text) out.shown.push_back(*e.text);
  out.stopped = e.stop_found;
  return out;
}

TEST(TakeEmittableText, HoldsBackAndCutsAtStopSequences) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> stops;
    std::vector<std::string> shown;
    bool stopped;
  };
  const std::vector<Case> cases = {
      {"stop over three pieces", {"ok ", "EN", "D", "x"}, {"END"}, {"ok "}, true},
      {"text, stop, more in one piece", {"ab", "cENDzz"}, {"END"}, {"ab", "c"}, true},
      {"earliest of two stops wins", {"a STOP b END"}, {"END", "STOP"}, {"a "}, true},
      {"empty stop never matches", {"a", "b"}, {""}, {"a", "b"}, false},
      {"held-back start shown at the end", {"hello E", "N"}, {"END"}, {"hello ", "EN"}, false},
      {"stop at the very start shows nothing", {"END and more"}, {"END"}, {}, true},
  };
  for (const auto& c : cases) {
    auto got = stream(c.pieces, c.stops);
    EXPECT_EQ(got.shown, c.shown) << c.name;
    EXPECT_EQ(got.stopped, c.stopped) << c.name;
  }
}

TEST(StopPrefixOverlap, CountsProperPrefixesAtCharacterBoundaries) {
  // Lengths 1 and 2 both qualify as candidates here; "ab" is the longest that ends the text, hence
  // 2.
  EXPECT_EQ(stop_prefix_overlap("abc", "xxab", 1, 0), 2u);
  EXPECT_EQ(stop_prefix_overlap("abc", "xxa", 1, 0), 1u);
  EXPECT_EQ(stop_prefix_overlap("abc", "xxq", 1, 3), 3u);  // no match keeps the given best
  EXPECT_EQ(stop_prefix_overlap("abc", "abc", 1, 0), 0u);  // the whole sequence is no prefix
  // "é" is two bytes: a text ending in its first byte is no prefix at a character boundary.
  EXPECT_EQ(stop_prefix_overlap("\xC3\xA9x", "a\xC3", 1, 0), 0u);
  // The result counts bytes, not characters: the single matching character gives 2.
  EXPECT_EQ(stop_prefix_overlap("\xC3\xA9x", "a\xC3\xA9", 1, 0), 2u);
}

TEST(DrainUtf8, WaitsForSplitCharactersAndReplacesInvalidBytes) {
  std::string bytes = "a\xE2\x82";
  std::string text;
  drain_utf8(bytes, text, false);
  EXPECT_EQ(text, "a");
  EXPECT_EQ(bytes, "\xE2\x82");
  // The third byte completes U+20AC, so the two waiting bytes leave the buffer together with it.
  bytes += "\xAC!";
  drain_utf8(bytes, text, false);
  EXPECT_EQ(text, "a\u20AC!");
  EXPECT_TRUE(bytes.empty());

  // 0xFF cannot begin a UTF-8 sequence and is replaced at once, while the cut-off pair at the end
  // is replaced only because of the flush.
  bytes = "\xFFz\xE2\x82";
  text.clear();
  drain_utf8(bytes, text, true);
  EXPECT_EQ(text, "\uFFFDz\uFFFD");
  EXPECT_TRUE(bytes.empty());
}

TEST(TextTrims, ChannelSectionsPunctuationAndSpace) {
  EXPECT_EQ(strip_thought_channels("plain"), "plain");
  EXPECT_EQ(strip_thought_channels("<|channel>thinking<channel|>"), "");
  EXPECT_EQ(strip_thought_channels("a<|channel>x<channel|>b"), "ab");
  EXPECT_EQ(strip_thought_channels("a<channel|>b"), "ab");
  EXPECT_EQ(strip_thought_channels("a<|channel>never closed"), "a");
  EXPECT_EQ(trim_trailing_punctuation("Done!?\u3002"), "Done");
  // The full stop is inside the text, not at its end, so it stays.
  EXPECT_EQ(trim_trailing_punctuation("v1.2"), "v1.2");
  EXPECT_EQ(trim_ascii_space("\t\v x \f\r\n"), "x");
  EXPECT_EQ(trim_ascii_space("\u00A0x"), "\u00A0x");
}

}  // namespace
}  // namespace avno::llm
