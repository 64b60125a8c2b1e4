/*
 * Runs the three parse entry points on hand-written texts in the tool formats. The cases share one
 * request fixture, and the tables pair a text with the calls expected from it or with the invalid
 * error. The last two tests cover the difference between a cut-off and a malformed text, and which
 * calls survive a defect.
 */
#include "assistant/llm/tools/tool_parse.h"

#include <gtest/gtest.h>

#include "assistant/llm/tools/tool_test_fixtures.h"

namespace avno::llm {
namespace {

using namespace testing;
using records::ToolCall;
using records::ToolValue;

const auto kInvalid = GenerationError::ToolCallFailed(GenerationError::ToolCallKind::invalid);
const auto kUnfinished = GenerationError::ToolCallFailed(GenerationError::ToolCallKind::unfinished);

ToolValue text_value(std::string s) { return {std::move(s)}; }
ToolValue number(std::int64_t i) { return {i}; }

// The quote marker of the gemma format, spelled out as the parser sees it.
const std::string Q = "<|\"|>";

TEST(ParseToolCalls, ReadsWellFormedCalls) {
  const auto request = todo_request();
  // Arguments are compared by name, so the order in which a call writes them does not matter.
  const ToolCall add{"add_task", {{"priority", text_value("high")}, {"title", text_value("Milk")}}};
  const ToolCall add_counted{"add_task",
                             {{"count", number(5)}, {"priority", text_value("low")}, {"title", text_value("é\n")}}};
  const ToolCall clear{"clear_all", {}};
  struct Case {
    const char* name;
    ToolFormat format;
    std::string text;
    std::vector<ToolCall> calls;
  };
  // The count is a bare number in lfm, quoted text in gemma and padded text with a plus sign in
  // qwen, yet each must give the integer 5. The title ends in a line feed that is an escape in lfm
  // and a real one elsewhere; in qwen the second line feed belongs to the closing tag.
  const std::vector<Case> cases = {
      {"lfm one call, written out of order", ToolFormat::lfm,
       R"(<|tool_call_start|>[add_task(title="Milk", priority="high")]<|tool_call_end|>)", {add}},
      {"lfm JSON escapes decoded, two calls", ToolFormat::lfm,
       R"(<|tool_call_start|>[add_task(count=5, priority="low", title="\u00e9\n"), clear_all()]<|tool_call_end|>)",
       {add_counted, clear}},
      {"gemma quoted integer converted", ToolFormat::gemma,
       "<|tool_call>call:add_task{count:" + Q + "5" + Q + ",priority:" + Q + "low" + Q +
           ",title:" + Q + "é\n" + Q + "}<tool_call|>",
       {add_counted}},
      {"gemma two calls", ToolFormat::gemma,
       "<|tool_call>call:clear_all{}<tool_call|><|tool_call>call:clear_all{}<tool_call|>",
       {clear, clear}},
      {"qwen integer trimmed with plus sign", ToolFormat::qwen,
       "<tool_call>\n<function=add_task>\n<parameter=count>\n +5 \n</parameter>\n"
       "<parameter=priority>\nlow\n</parameter>\n<parameter=title>\né\n\n</parameter>\n"
       "</function>\n</tool_call>",
       {add_counted}},
      {"qwen two calls", ToolFormat::qwen,
       "<tool_call>\n<function=clear_all>\n</function>\n</tool_call>\n"
       "<tool_call>\n<function=clear_all>\n</function>\n</tool_call>",
       {clear, clear}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_tool_calls(c.format, c.text, request);
    ASSERT_TRUE(parsed.has_value()) << c.name;
    EXPECT_EQ(*parsed, c.calls) << c.name;
  }
}

TEST(ParseToolCalls, RefusesDefects) {
  auto request = todo_request();
  struct Case {
    const char* name;
    ToolFormat format;
    std::string text;
  };
  // Both texts parse as they stand, so a case built on them fails because of the piece that was
  // added.
  const std::string lfm_clear = "<|tool_call_start|>[clear_all()]<|tool_call_end|>";
  const std::string qwen_clear = "<tool_call>\n<function=clear_all>\n</function>\n</tool_call>";
  // Three calls exceed the request's limit, while two pass in the test above. 0 and 21 lie on
  // either side of the accepted range; -5 is read as a number and then refused by the range,
  // whereas the long run of nines does not fit 64 bits. The unquoted 7 is a number and so no text
  // value.
  const std::vector<Case> cases = {
      {"leading space", ToolFormat::lfm, " " + lfm_clear},
      {"text after end marker", ToolFormat::lfm, lfm_clear + "x"},
      {"trailing line feed in qwen", ToolFormat::qwen, qwen_clear + "\n"},
      {"third call over the limit", ToolFormat::qwen,
       qwen_clear + "\n" + qwen_clear + "\n" + qwen_clear},
      {"unknown tool", ToolFormat::lfm, "<|tool_call_start|>[drop()]<|tool_call_end|>"},
      {"name with digit", ToolFormat::lfm, "<|tool_call_start|>[clear_all2()]<|tool_call_end|>"},
      {"unknown parameter", ToolFormat::lfm,
       "<|tool_call_start|>[clear_all(x=\"1\")]<|tool_call_end|>"},
      {"missing required", ToolFormat::lfm,
       "<|tool_call_start|>[add_task(title=\"a\")]<|tool_call_end|>"},
      {"parameter twice", ToolFormat::lfm,
       R"(<|tool_call_start|>[add_task(priority="low", title="a", title="b")]<|tool_call_end|>)"},
      {"integer zero", ToolFormat::lfm,
       R"(<|tool_call_start|>[add_task(count=0, priority="low", title="a")]<|tool_call_end|>)"},
      {"integer above max", ToolFormat::lfm,
       R"(<|tool_call_start|>[add_task(count=21, priority="low", title="a")]<|tool_call_end|>)"},
      {"negative integer in text", ToolFormat::qwen,
       "<tool_call>\n<function=add_task>\n<parameter=count>\n-5\n</parameter>\n"
       "<parameter=priority>\nlow\n</parameter>\n<parameter=title>\na\n</parameter>\n"
       "</function>\n</tool_call>"},
      {"integer overflow", ToolFormat::lfm,
       R"(<|tool_call_start|>[add_task(count=99999999999999999999, priority="low", title="a")]<|tool_call_end|>)"},
      {"bare integer for text parameter", ToolFormat::gemma,
       "<|tool_call>call:add_task{priority:" + Q + "low" + Q + ",title:7}<tool_call|>"},
      {"unclosed quote", ToolFormat::gemma, "<|tool_call>call:add_task{title:" + Q + "abc"},
      {"malformed JSON string", ToolFormat::lfm,
       R"(<|tool_call_start|>[add_task(priority="low", title="\q")]<|tool_call_end|>)"},
      {"empty", ToolFormat::gemma, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_tool_calls(c.format, c.text, request);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error(), kInvalid) << c.name;
  }
  // clear_all exists in the request but is not on this list, and the empty list after it allows
  // nothing.
  request.allowed = std::vector<std::string>{"add_task"};
  EXPECT_FALSE(parse_tool_calls(ToolFormat::lfm, lfm_clear, request).has_value());
  request.allowed = std::vector<std::string>{};
  EXPECT_FALSE(parse_tool_calls(ToolFormat::lfm, lfm_clear, request).has_value());
  // Resets the allowed list, so that the refusal below comes from the call limit alone.
  request = todo_request();
  request.max_calls = 0;  // counts as one call
  EXPECT_FALSE(parse_tool_calls(ToolFormat::qwen, qwen_clear + "\n" + qwen_clear, request));
}

TEST(ParseGeneratedToolCalls, NamesCutOffCallsUnfinished) {
  const auto request = todo_request();
  // Ends inside the argument list. The same text gives either error, and the flag alone decides
  // which.
  const std::string cut = "<|tool_call_start|>[clear_all(";
  EXPECT_EQ(parse_generated_tool_calls(ToolFormat::lfm, cut, request, true).error(), kInvalid);
  EXPECT_EQ(parse_generated_tool_calls(ToolFormat::lfm, cut, request, false).error(), kUnfinished);
  auto lossy = parse_generated_tool_calls(
      ToolFormat::qwen,
      "<tool_call>\n<function=add_task>\n<parameter=priority>\nlow\n</parameter>\n"
      "<parameter=title>\na\xff\n</parameter>\n</function>\n</tool_call>",
      request, true);
  ASSERT_TRUE(lossy.has_value());
  // The byte 0xFF is not valid UTF-8 and arrives as U+FFFD, whose UTF-8 form is EF BF BD; the call
  // itself is still accepted.
  EXPECT_EQ(lossy->at(0).arguments.at("title"), text_value("a\xEF\xBF\xBD"));
}

TEST(ParseToolCallsPrefix, KeepsCallsBeforeTheDefect) {
  const auto request = todo_request();
  const std::string first = "<|tool_call>call:clear_all{}<tool_call|>";
  // The second call breaks off inside a parameter name, so the first one is all that is returned.
  EXPECT_EQ(parse_tool_calls_prefix(ToolFormat::gemma, first + "<|tool_call>call:add_task{ti", request),
            (std::vector<ToolCall>{{"clear_all", {}}}));
  // A call cut inside its name leaves nothing to return, and no error is reported.
  EXPECT_TRUE(parse_tool_calls_prefix(ToolFormat::gemma, "<|tool_call>call:clear_a", request).empty());
  // Invalid UTF-8 ends the text that is looked at.
  EXPECT_EQ(parse_tool_calls_prefix(ToolFormat::gemma, first + "\xff" + first, request).size(), 1u);
}

}  // namespace
}  // namespace avno::llm
