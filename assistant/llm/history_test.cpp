/*
 * Runs strip_history_blocks over a table of inputs and compares each whole result, so inner spaces
 * that must stay count as much as the ends that must go.
 */
#include "assistant/llm/history.h"

#include <gtest/gtest.h>

namespace avno::llm {
namespace {

TEST(StripHistoryBlocks, RemovesBlocksAndTrimsEnds) {
  struct Case {
    std::string_view name;
    // Owns its bytes because the NUL case passes an explicit length of 3; a plain literal would be
    // cut to "a".
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"block in the middle keeps inner spaces", "A <think>x</think> B", "A  B"},
      {"upper case, BOM and nbsp",
       "\xEF\xBB\xBF"
       "A <THINK>x</think> B\xC2\xA0",
       "A  B"},
      {"nested blocks", "<think>a<todo_list>b</todo_list>c</think>plain", "plain"},
      {"stray closing tag joins", "left</think>right", "leftright"},
      {"closing to-do inside think closes nothing", "<think>a</todo_list>b</think>c", "c"},
      {"unclosed block drops the rest", "keep<todo_list>gone", "keep"},
      {"only reasoning", "<think>all</think>", ""},
      {"mixed case to-do tags", "x<ToDo_LiSt>y</TODO_list>z", "xz"},
      {"longer word is no tag", "a <thinking> b", "a <thinking> b"},
      {"NUL bytes removed", std::string("a\0b", 3), "ab"},
      {"trailing U+0085 stays", "a\xC2\x85", "a\xC2\x85"},
      {"ideographic space trimmed",
       "\xE3\x80\x80"
       "a\xE2\x80\xAF",
       "a"},
  };
  // EXPECT lets the remaining rows run after a failure, and the streamed name tells which row
  // broke.
  for (const auto& c : cases) EXPECT_EQ(strip_history_blocks(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace avno::llm
