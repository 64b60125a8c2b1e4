#include "assistant/todo/todo_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libs/json/schema.h"

namespace avno::todo {
namespace {

using records::ParameterKind;
using records::ToolCall;
using records::ToolValue;

const records::ToolParameter& task_parameter(const records::ToolRequest& r) { return r.tools[2].parameters[0]; }

std::vector<std::string> task_values(const records::ToolRequest& r) {
  const auto* choice = std::get_if<ParameterKind::Choice>(&task_parameter(r).kind.kind);
  return choice ? choice->values : std::vector<std::string>{};
}

std::vector<std::string> numbered_titles(int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back("Errand " + std::to_string(i));
  return out;
}

TEST(TodoTools, TheRequestMatchesItsGoldenFile) {
  const std::vector<std::string> titles{"Buy milk", "Pay rent", "Call <b>Bob</b>"};
  const auto request = todo_tool_specs("add eggs and pay rent tomorrow", titles);
  const std::string text = json::to_text(request, json::Layout::pretty) + "\n";
  const std::string path = std::string{AVNO_SOURCE_DIR} + "/assistant/todo/testdata/todo_tool_request.json";
  if (std::getenv("AVNO_UPDATE_GOLDEN")) std::ofstream{path} << text;
  std::ifstream in{path};
  ASSERT_TRUE(in.good()) << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str());
}

TEST(TodoTools, TaskChoices) {
  EXPECT_TRUE(std::holds_alternative<ParameterKind::Quote>(task_parameter(todo_tool_specs("hi", {})).kind.kind));
  const std::vector<std::string> blank{" \t\x01 "};
  EXPECT_TRUE(std::holds_alternative<ParameterKind::Quote>(task_parameter(todo_tool_specs("hi", blank)).kind.kind));

  const auto twenty = numbered_titles(20);
  EXPECT_EQ(task_values(todo_tool_specs("hi", twenty)), twenty);

  // 25 titles: the ones the message names come first in rank, but all keep candidate order.
  auto many = numbered_titles(25);
  many[22] = "Water the ferns";
  many[24] = "Phone Bob";
  const auto kept = task_values(todo_tool_specs("water ferns then phone bob", many));
  ASSERT_EQ(kept.size(), 20u);
  std::vector<std::string> want(many.begin(), many.begin() + 18);
  want.push_back("Water the ferns");
  want.push_back("Phone Bob");
  EXPECT_EQ(kept, want);

  const std::vector<std::string> dupes{"Buy milk", "Buy milk", "buy milk", std::string(70, 'x'), "<i>"};
  EXPECT_EQ(task_values(todo_tool_specs("hi", dupes)),
            (std::vector<std::string>{"Buy milk", "buy milk", std::string(60, 'x'), "‹i>"}));
}

TEST(TodoTools, FiltersAndWrittenBackCalls) {
  EXPECT_EQ(parse_todo_filter("open"), TodoFilter::Open);
  EXPECT_EQ(parse_todo_filter("all"), TodoFilter::All);
  EXPECT_EQ(parse_todo_filter("Open"), std::nullopt);
  EXPECT_EQ(todo_filter_name(TodoFilter::Overdue), "overdue");

  RefinedSave save;
  save.title = "Call mum";
  save.due_text = "tomorrow at 5";
  EXPECT_EQ(refined_todo_call_to_tool_call(save),
            (ToolCall{"save_to_do", {{"title", ToolValue{std::string{"Call mum"}}}, {"when", ToolValue{std::string{"tomorrow at 5"}}}}}));
  EXPECT_EQ(refined_todo_call_to_tool_call(RefinedList{TodoFilter::Today, std::nullopt}),
            (ToolCall{"list_to_dos", {{"filter", ToolValue{std::string{"today"}}}}}));
  EXPECT_EQ(refined_todo_call_to_tool_call(RefinedComplete{std::int64_t{2}, true}),
            (ToolCall{"complete_to_do", {{"number", ToolValue{std::int64_t{2}}}}}));
  EXPECT_EQ(refined_todo_call_to_tool_call(RefinedComplete{}), (ToolCall{"complete_to_do", {}}));

  const std::vector<ToolCall> calls{
      {"complete_to_do", {{"number", ToolValue{std::int64_t{1}}}}},
      {"complete_to_do", {{"number", ToolValue{std::string{"2"}}}}},
      {"complete_to_do", {{"number", ToolValue{std::int64_t{3}}}, {"task", ToolValue{std::string{"x"}}}}},
      {"list_to_dos", {}},
      {"complete_to_do", {{"number", ToolValue{std::int64_t{4}}}}},
      {"save_to_do", {}},
  };
  EXPECT_EQ(count_numbered_completions(calls), (std::vector<std::size_t>{0, 1, 1, 1, 1, 2}));
}

TEST(TodoTools, WeakTitleMatch) {
  EXPECT_TRUE(weak_title_match("Call dentist", "ring the dentist"));
  EXPECT_TRUE(weak_title_match("Pay 2 bills", "pay the 2 bills"));
  EXPECT_FALSE(weak_title_match("Pay 2 bills", "pay the bills"));
  EXPECT_FALSE(weak_title_match("Call dentist", "call the bank"));
}

}  // namespace
}  // namespace avno::todo
