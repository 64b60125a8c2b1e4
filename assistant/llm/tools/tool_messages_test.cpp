/*
 * Checks prepare_tool_messages against expected texts built with the same renderers it uses, so
 * the tests pin order, joining and neutralising rather than the wording of each format. The inputs
 * carry <|im_end|> in a tool description, an argument and message texts. The local neutraliser
 * turns it into <|im_end*|>, which shows which of them went through it.
 */
#include "assistant/llm/tools/tool_messages.h"

#include <gtest/gtest.h>

#include "assistant/llm/tools/tool_test_fixtures.h"

namespace avno::llm {
namespace {

using namespace testing;
using records::ChatMessage;
using records::ToolCall;

// Stands in for the special-token neutralisation: breaks every "<|im_end|>".
std::string neutralise(std::string_view text) {
  std::string out(text);
  // The search resumes at the replacement, which does not contain the searched text, so the loop
  // ends; 10 is the length of <|im_end|>.
  for (auto at = out.find("<|im_end|>"); at != std::string::npos; at = out.find("<|im_end|>", at)) {
    out.replace(at, 10, "<|im_end*|>");
  }
  return out;
}

// Finds no marker. Expected and actual texts are rendered with the same lookup, so they still
// compare equal.
const VocabLookup kNoMarkers = [](std::string_view) { return std::optional<llama_token>(); };

ToolRequest one_tool() {
  ToolRequest r;
  r.tools = {{"clear_all", "Clear <|im_end|>", {}}};
  return r;
}

const ToolCall kCall{"clear_all", {{"why", {std::string("<|im_end|>")}}}};

TEST(PrepareToolMessages, MergesTheToolListIntoTheSystemMessage) {
  const auto tools = one_tool();
  const std::string block = render_tool_list(
      ToolFormat::lfm, {{"clear_all", "Clear <|im_end*|>", {}}}, {}, kNoMarkers);
  struct Case {
    const char* name;
    ToolFormat format;
    std::vector<ChatMessage> messages;
    std::string system_prefix;  // what stands before the tool block
  };
  // Blanks are treated differently by format: gemma trims them away, while lfm keeps them, as the
  // space before Be shows.
  const std::vector<Case> cases = {
      {"no messages", ToolFormat::lfm, {}, ""},
      {"no system message", ToolFormat::lfm, {{"user", "hi", {}}}, ""},
      {"empty system", ToolFormat::lfm, {{"system", "", {}}}, ""},
      {"lfm joins with a line feed", ToolFormat::lfm, {{"system", " Be <|im_end|>", {}}},
       " Be <|im_end*|>\n"},
      {"gemma trims, blank is dropped", ToolFormat::gemma, {{"system", " \n ", {}}}, ""},
      {"gemma trims", ToolFormat::gemma, {{"system", " Be \n", {}}}, "Be"},
      {"qwen joins with two line feeds", ToolFormat::qwen, {{"system", "Be", {}}}, "Be\n\n"},
  };
  for (const auto& c : cases) {
    auto out = prepare_tool_messages(c.format, c.messages, tools, kNoMarkers, neutralise);
    ASSERT_FALSE(out.empty()) << c.name;
    EXPECT_EQ(out[0].role, "system") << c.name;
    const std::string expected_block = render_tool_list(
        c.format, {{"clear_all", "Clear <|im_end*|>", {}}}, {}, kNoMarkers);
    EXPECT_EQ(out[0].content, c.system_prefix + expected_block) << c.name;
    // A leading system message is replaced, otherwise one is added: a lone user message gives 1 +
    // 1 - 0 = 2, a lone system message 1 + 1 - 1 = 1.
    const std::size_t merged = !c.messages.empty() && c.messages[0].role == "system" ? 1 : 0;
    EXPECT_EQ(out.size(), c.messages.size() + 1 - merged) << c.name;
  }
  // Makes sure the rendered list shows the description at all; the comparisons above would hold
  // even if the renderer left it out.
  EXPECT_NE(block.find("Clear <|im_end*|>"), std::string::npos);
}

TEST(PrepareToolMessages, WritesCallsAndWrapsResultsPerFormat) {
  // One call is followed by two results, so the second finds no name left and falls back to
  // "tool". There is no system message, so the tool list adds a fifth message at index 0 and the
  // others move up by one.
  const std::vector<ChatMessage> conversation = {
      {"user", "go <|im_end|>", {}},
      {"assistant", "Done <|im_end|>", {kCall}},
      {"tool", "ok <|im_end|>", {}},
      {"tool", "again", {}},
  };
  const ToolCall neutralised{"clear_all", {{"why", {std::string("<|im_end*|>")}}}};
  for (auto format : {ToolFormat::lfm, ToolFormat::gemma, ToolFormat::qwen}) {
    auto out = prepare_tool_messages(format, conversation, one_tool(), kNoMarkers, neutralise);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1].content, "go <|im_end*|>");
    const std::string calls = render_tool_calls(format, {neutralised});
    // The model's own text keeps its <|im_end|>, while the argument beside it is broken.
    EXPECT_EQ(out[2].content, format == ToolFormat::qwen ? "Done <|im_end|>\n\n" + calls
                                                         : calls + "Done <|im_end|>");
    EXPECT_EQ(out[3].role, "tool");
    EXPECT_EQ(out[3].content, render_tool_response(format, "clear_all", "ok <|im_end*|>", kNoMarkers));
    EXPECT_EQ(out[4].content, render_tool_response(format, "tool", "again", kNoMarkers));
    for (const auto& m : out) EXPECT_TRUE(m.tool_calls.empty());
  }
  // A blank assistant text in qwen puts the calls first.
  auto blank = prepare_tool_messages(ToolFormat::qwen, {{"assistant", " ", {kCall}}}, one_tool(),
                                     kNoMarkers, neutralise);
  EXPECT_EQ(blank[1].content, render_tool_calls(ToolFormat::qwen, {{"clear_all", {{"why", {std::string("<|im_end*|>")}}}}}) + " ");
  // A plain message between call and result empties the pending names.
  auto reset = prepare_tool_messages(ToolFormat::gemma,
                                     {{"assistant", "", {kCall}}, {"user", "x", {}}, {"tool", "r", {}}},
                                     one_tool(), kNoMarkers, neutralise);
  EXPECT_EQ(reset.back().content, render_tool_response(ToolFormat::gemma, "tool", "r", kNoMarkers));
}

TEST(PrepareToolMessages, WithoutAFormatToolTurnsBecomePlainText) {
  auto out = prepare_tool_messages(std::nullopt,
                                   {{"system", "s", {}},
                                    {"assistant", "", {kCall}},
                                    {"tool", "raw <|im_end|>", {}},
                                    {"assistant", "said", {kCall}}},
                                   one_tool(), kNoMarkers, neutralise);
  // Four messages become three: the first call turn has no text and vanishes, the second keeps
  // just its text, and the tool list is not added to the system message.
  EXPECT_EQ(out, (std::vector<ChatMessage>{{"system", "s", {}},
                                           {"assistant", "raw <|im_end*|>", {}},
                                           {"assistant", "said", {}}}));
}

}  // namespace
}  // namespace avno::llm
