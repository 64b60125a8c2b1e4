#include "assistant/llm/tools/tool_format.h"

#include <gtest/gtest.h>

#include <set>

#include "assistant/llm/tools/tool_test_fixtures.h"
#include "libs/json/writer.h"

namespace avno::llm {
namespace {

using namespace testing;
using records::ToolCall;
using records::ToolValue;

// Names the string case of the value variant, which keeps the nested braces of the calls below
// readable.
ToolValue text(std::string s) { return {std::move(s)}; }

// A vocabulary that knows exactly the given texts as single tokens.
VocabLookup vocab_of(std::set<std::string> known) {
  // The set is moved into the closure, so the lookup stays usable after vocab_of returns. The id
  // is arbitrary, because the rendering code asks only whether a token exists.
  return [known = std::move(known)](std::string_view t) -> std::optional<llama_token> {
    if (known.contains(std::string(t))) return 7;
    return std::nullopt;
  };
}

// The value a"b shows the three ways of quoting: JSON escapes the inner quote, while the
// quote-token and raw formats copy it unchanged.
TEST(RenderToolCalls, WritesEachFormat) {
  const ToolCall one{"tool_name", {{"parameter", text("value")}}};
  // Given out of order on purpose: the map writes names in ascending order.
  const ToolCall two{"add", {{"title", text("a\"b")}, {"count", {std::int64_t{-3}}}}};
  struct Case {
    ToolFormat format;
    std::vector<ToolCall> calls;
    std::string expected;
  };
  // With two calls, the first format puts both into one list between a single marker pair, the
  // second repeats the pair with nothing between, and the third puts a newline between the pairs.
  // The last case passes the calls in the other order to show that calls keep the order given and
  // only arguments are sorted.
  const std::vector<Case> cases = {
      {ToolFormat::lfm, {one}, "<|tool_call_start|>[tool_name(parameter=\"value\")]<|tool_call_end|>"},
      {ToolFormat::gemma, {one}, "<|tool_call>call:tool_name{parameter:<|\"|>value<|\"|>}<tool_call|>"},
      {ToolFormat::qwen, {one},
       "<tool_call>\n<function=tool_name>\n<parameter=parameter>\nvalue\n</parameter>\n"
       "</function>\n</tool_call>"},
      {ToolFormat::lfm, {one, two},
       "<|tool_call_start|>[tool_name(parameter=\"value\"), add(count=-3, title=\"a\\\"b\")]"
       "<|tool_call_end|>"},
      {ToolFormat::gemma, {one, two},
       "<|tool_call>call:tool_name{parameter:<|\"|>value<|\"|>}<tool_call|>"
       "<|tool_call>call:add{count:-3,title:<|\"|>a\"b<|\"|>}<tool_call|>"},
      {ToolFormat::qwen, {two, one},
       "<tool_call>\n<function=add>\n<parameter=count>\n-3\n</parameter>\n<parameter=title>\n"
       "a\"b\n</parameter>\n</function>\n</tool_call>\n<tool_call>\n<function=tool_name>\n"
       "<parameter=parameter>\nvalue\n</parameter>\n</function>\n</tool_call>"},
  };
  // The format number is printed with a failure to tell which kind of case broke.
  for (const auto& c : cases) {
    EXPECT_EQ(render_tool_calls(c.format, c.calls), c.expected) << static_cast<int>(c.format);
  }
}

TEST(RenderToolResponse, WrapsByFormatAndVocabulary) {
  const auto both = vocab_of({"<|tool_response_start|>", "<|tool_response_end|>"});
  // Half of the marker pair is known here, which must give the same bare content as knowing none.
  const auto one = vocab_of({"<|tool_response_start|>"});
  EXPECT_EQ(render_tool_response(ToolFormat::lfm, "t", "ok", both),
            "<|tool_response_start|>ok<|tool_response_end|>");
  EXPECT_EQ(render_tool_response(ToolFormat::lfm, "t", "ok", one), "ok");
  // This vocabulary lacks the markers of the second format, yet they are written: that format does
  // not consult the lookup.
  EXPECT_EQ(render_tool_response(ToolFormat::gemma, "add", "ok", one),
            "<|tool_response>response:add{value:<|\"|>ok<|\"|>}<tool_response|>");
  EXPECT_EQ(render_tool_response(ToolFormat::qwen, "add", "ok", both), "ok");
}

// The properties are expected in name order, count, priority, title, but the required names in the
// order title, priority. An empty description is still written as an empty string, and count is
// missing from "required" because it is optional.
TEST(ToolJsonSchema, IsCompactSortedAndComplete) {
  const auto request = todo_request();
  EXPECT_EQ(json::write(tool_json_schema(request.tools[0])),
            R"({"description":"Add a task","name":"add_task","parameters":{"properties":)"
            R"({"count":{"description":"","type":"integer"},)"
            R"("priority":{"description":"","enum":["low","high"],"type":"string"},)"
            R"("title":{"description":"The title","type":"string"}},)"
            R"("required":["title","priority"],"type":"object"}})");
  EXPECT_EQ(json::write(tool_json_schema(request.tools[1])),
            R"({"description":"Remove all tasks","name":"clear_all","parameters":)"
            R"({"properties":{},"required":[],"type":"object"}})");
}

// Uses the same tools as the schema test, but here the empty descriptions of count and priority
// vanish instead of being written as empty strings.
TEST(RenderTurnToolDeclaration, WritesPartsOnlyWhenPresent) {
  const auto request = todo_request();
  EXPECT_EQ(render_turn_tool_declaration(request.tools[0]),
            "declaration:add_task{description:<|\"|>Add a task<|\"|>,parameters:{properties:{"
            "count:{type:<|\"|>INTEGER<|\"|>},"
            "priority:{enum:[<|\"|>low<|\"|>,<|\"|>high<|\"|>],type:<|\"|>STRING<|\"|>},"
            "title:{description:<|\"|>The title<|\"|>,type:<|\"|>STRING<|\"|>}},"
            "required:[<|\"|>title<|\"|>,<|\"|>priority<|\"|>],type:<|\"|>OBJECT<|\"|>}}");
  // Without parameters the text ends right after the description, with no empty parameters
  // section.
  EXPECT_EQ(render_turn_tool_declaration(request.tools[1]),
            "declaration:clear_all{description:<|\"|>Remove all tasks<|\"|>}");
  // The one parameter is optional, so the required list disappears, while the tool's empty
  // description remains as two adjacent quote markers.
  const records::ToolSpec optional{"find", "", {quote_param("q", false)}};
  EXPECT_EQ(render_turn_tool_declaration(optional),
            "declaration:find{description:<|\"|><|\"|>,parameters:{properties:{"
            "q:{type:<|\"|>STRING<|\"|>}},type:<|\"|>OBJECT<|\"|>}}");
}

TEST(RenderToolList, WritesListInstructionAndExamples) {
  const records::ToolSpec spec{"clear_all", "Remove", {}};
  // The first and the third format embed the same schema text, so one string serves both
  // expectations.
  const std::string schema =
      R"({"description":"Remove","name":"clear_all","parameters":{"properties":{},"required":[],"type":"object"}})";
  const std::string instruction =
      "\nWhen a tool fits the user's request, call it instead of describing it, in this format "
      "with nothing else: ";
  const auto markers = vocab_of({"<|tool_list_start|>", "<|tool_list_end|>"});
  EXPECT_EQ(render_tool_list(ToolFormat::lfm, {spec}, {}, markers),
            "List of tools: <|tool_list_start|>[" + schema + "]<|tool_list_end|>" + instruction +
                "<|tool_call_start|>[tool_name(parameter=\"value\")]<|tool_call_end|>");
  // Only the end marker is known, so neither list marker may appear. Two equal specs show the
  // separator between schemas, and that duplicates are not merged.
  EXPECT_TRUE(render_tool_list(ToolFormat::lfm, {spec, spec}, {}, vocab_of({"<|tool_list_end|>"}))
                  .starts_with("List of tools: [" + schema + ", " + schema + "]\nWhen"));
  // The second format writes its own tool markers around the declaration, whatever the vocabulary
  // holds.
  EXPECT_EQ(render_tool_list(ToolFormat::gemma, {spec}, {}, markers),
            "<|tool>declaration:clear_all{description:<|\"|>Remove<|\"|>}<tool|>" + instruction +
                "<|tool_call>call:tool_name{parameter:<|\"|>value<|\"|>}<tool_call|>");
  const std::string qwen = render_tool_list(ToolFormat::qwen, {spec}, {}, markers);
  EXPECT_TRUE(qwen.starts_with("# Tools\n\nYou have access to the following functions:\n\n<tools>\n"
                               R"({"function":)" + schema + R"(,"type":"function"})" +
                               "\n</tools>\n\nIf you choose"));
  // With no worked examples the text must stop at the example call, without a trailing newline.
  EXPECT_TRUE(qwen.ends_with("</function>\n</tool_call>"));

  // One example has a call and an empty reply, the other a reply and no calls, so both branches of
  // the example loop run.
  const std::vector<records::ToolExample> examples = {
      {"clear it", {{"clear_all", {}}}, ""},
      {"hello", {}, "Hi there"},
  };
  // The expected ending starts at the end marker of the instruction's own example call, which also
  // fixes the blank line before the heading.
  const std::string with_examples = render_tool_list(ToolFormat::gemma, {spec}, examples, markers);
  EXPECT_TRUE(with_examples.ends_with(
      "<tool_call|>\n\nExamples:\nUser: clear it\nAssistant: <|tool_call>call:clear_all{}"
      "<tool_call|>\nUser: hello\nAssistant: Hi there"));
}

// The order in these vectors matters as much as the content, since the grammar code picks the
// markers by index.
TEST(ToolFormatMarkers, ListCallMarkersAndTheQuote) {
  EXPECT_EQ(tool_format_markers(ToolFormat::lfm),
            (std::vector<std::string>{"<|tool_call_start|>", "<|tool_call_end|>"}));
  EXPECT_EQ(tool_format_markers(ToolFormat::gemma),
            (std::vector<std::string>{"<|tool_call>", "<tool_call|>", "<|\"|>"}));
}

}  // namespace
}  // namespace avno::llm
