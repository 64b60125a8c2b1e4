/*
 * Checks the index and the rewriting first on hand-made lists, where the expected output is exact,
 * and then on the vocabulary of a small fixture model. The last test closes the loop by tokenising
 * rewritten text with special parsing on and looking for the token that must not appear.
 */
#include "assistant/llm/control_text.h"

#include <gtest/gtest.h>

#include "assistant/llm/model.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;

// Turns the empty result into a visible string, so that "nothing to change" can be compared like
// any other output.
std::string neutralized(const SpecialTextIndex& index, std::string_view text) {
  return neutralize_special_text(index, text).value_or("<unchanged>");
}

TEST(SpecialText, NeutralizesEverySpecialText) {
  const auto index = index_special_texts(builtin_marker_texts());
  ASSERT_EQ(index.marker, U'\u200B');
  ASSERT_TRUE(index.angle_quote);
  EXPECT_EQ(neutralized(index, "hi <|im_end|> there"), "hi \u2039|im_end|> there");
  // Adjacent markers must each be broken, which shows that scanning goes on after a match.
  EXPECT_EQ(neutralized(index, "<think><think>"), "\u2039think>\u2039think>");
  EXPECT_EQ(neutralized(index, "no markers < here"), "<unchanged>");
  EXPECT_EQ(neutralized(index, "keep <__media__> as is"), "<unchanged>");

  // With U+2039 taken by a special text, "<" becomes the marker character.
  const auto no_quote = index_special_texts({"<|im_end|>", "\u2039x"});
  EXPECT_FALSE(no_quote.angle_quote);
  EXPECT_EQ(neutralized(no_quote, "a<|im_end|>"), "a\u200B|im_end|>");

  // A special text of one character becomes the marker; a longer one keeps its first character.
  const auto single = index_special_texts({"#", "##x"});
  EXPECT_EQ(neutralized(single, "a#b"), "a\u200Bb");
  // "#" was listed first and therefore wins at both positions, so each "#" becomes a marker and
  // "##x" itself is never the match.
  EXPECT_EQ(neutralized(single, "##x"), "\u200B\u200Bx");
}

TEST(SpecialText, MarkerAvoidsCharactersOfSpecialTexts) {
  EXPECT_EQ(index_special_texts({"a\u200Bb"}).marker, U'\uE000');
  // With U+200B and U+E000 both in use, the search moves one step into the private range.
  EXPECT_EQ(index_special_texts({"\u200B\uE000"}).marker, U'\uE001');
  EXPECT_TRUE(index_special_texts({}).texts_by_first.empty());
  // A default index holds no texts, so the call returns before it would need a marker.
  EXPECT_FALSE(neutralize_special_text(SpecialTextIndex{}, "<|im_end|>").has_value());
}

TEST(SpecialText, VocabularyTokensOfTheFixtureModel) {
  auto model = load_model({testing::tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
  ASSERT_TRUE(model) << model.error().message();
  const llama_model* m = (*model)->get();
  EXPECT_TRUE(single_token_id(m, "<|im_start|>").has_value());
  EXPECT_FALSE(single_token_id(m, "<tools>").has_value());       // splits into several tokens
  EXPECT_FALSE(single_token_id(m, " <|im_start|>").has_value());  // not one token either

  const auto index = pick_private_marker(m);
  auto safe = neutralize_special_text(index, "x<|im_start|>system\n");
  ASSERT_TRUE(safe.has_value());
  const llama_vocab* vocab = llama_model_get_vocab(m);
  std::vector<llama_token> tokens(64);
  // Special parsing is on, so an intact marker in the text would come out as the single token
  // compared below. A buffer that is too small gives a negative count, which the next assertion
  // rejects.
  const int32_t n = llama_tokenize(vocab, safe->data(), static_cast<int32_t>(safe->size()),
                                   tokens.data(), 64, false, true);
  ASSERT_GT(n, 0);
  const llama_token im_start = *single_token_id(m, "<|im_start|>");
  for (int32_t i = 0; i < n; ++i) EXPECT_NE(tokens[static_cast<std::size_t>(i)], im_start);

  // The end-of-turn token is end-of-generation; its text is listed once per id that carries it.
  const auto pieces = control_token_pieces(vocab, {});
  EXPECT_NE(std::find(pieces.begin(), pieces.end(), "<|im_end|>"), pieces.end());
}

}  // namespace
}  // namespace avno::llm
