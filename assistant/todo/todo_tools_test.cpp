/*
 * Checks the tool request, the choices drawn from candidate titles, and the helpers that read and
 * write tool calls. The request is serialised and compared with a golden file, and a second test
 * searches that file for hand-written texts. The remaining tests call the functions directly and
 * compare whole results.
 */
#include "assistant/todo/todo_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "libs/build_paths/build_paths.h"
#include "libs/json/schema.h"

namespace avno::todo {
namespace {

using records::ParameterKind;
using records::ToolCall;
using records::ToolValue;

// Relies on the completion tool being third and `task` being its first parameter. The reference
// points into `r`, so with a temporary request it must be used within the same expression.
const records::ToolParameter& task_parameter(const records::ToolRequest& r) { return r.tools[2].parameters[0]; }

// Returns a copy, so a temporary request may be passed. The result is also empty when `task` isn't
// a choice at all.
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
  // The markup in the third title makes the golden request cover the replacement of `<` in
  // choices.
  const std::vector<std::string> titles{"Buy milk", "Pay rent", "Call <b>Bob</b>"};
  const auto request = todo_tool_specs("add eggs and pay rent tomorrow", titles);
  const std::string text = json::to_text(request, json::Layout::pretty) + "\n";
  const std::string path = ::avno::build_paths::source_dir().string() +
                           "/assistant/todo/testdata/todo_tool_request.json";
  std::stringstream golden;
  {
    // The inner block closes this stream before the file may be opened again for writing. The file
    // has to exist even for a rewrite, since a failed open ends the test here.
    std::ifstream in{path};
    ASSERT_TRUE(in.good()) << path;
    golden << in.rdbuf();
  }
  // A mismatch is recorded without ending the test, which lets the rewrite below run.
  EXPECT_EQ(text, golden.str());
  // Rewriting the file is never a pass: the new file is for a person to review.
  if (std::getenv("AVNO_UPDATE_GOLDEN")) {
    // The temporary stream is flushed and closed at the end of this statement, before the failure
    // is reported.
    std::ofstream{path} << text;
    FAIL() << "rewrote " << path << "; review its difference and run again without AVNO_UPDATE_GOLDEN";
  }
}

// The golden file was written by the code it checks, so its worked values are checked here
// against the texts as the tools are meant to read, in the order they must appear.
TEST(TodoTools, TheGoldenFileHoldsTheToolsAndExamplesInOrder) {
  const std::string path = ::avno::build_paths::source_dir().string() +
                           "/assistant/todo/testdata/todo_tool_request.json";
  std::stringstream golden;
  // A file that can't be read leaves `text` empty, which the assertion below turns into a failure.
  golden << std::ifstream{path}.rdbuf();
  const std::string text = golden.str();
  ASSERT_FALSE(text.empty()) << path;
  // Adds the surrounding quotes so that a fragment matches a whole JSON string: `car` can't match
  // inside a longer sentence. Only double quotes are escaped, which is enough for texts without
  // backslashes or control characters.
  const auto json_text = [](std::string_view plain) {
    std::string out = "\"";
    for (char c : plain) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
  };
  // Fragments follow the file: tool by tool, then the limits, then the examples. A text added to
  // the request is covered by this test only once it has an entry here.
  const std::vector<std::string> in_order{
      "\"name\": " + json_text("save_to_do"),
      json_text("Add a task the user themself needs or wants to do: when they ask to be reminded or to add "
                "something, or state a plan or need of their own (\"I need to\u2026\", \"I want to\u2026\", "
                "\"Book\u2026\"). Not for what other people need to do, what is already done, questions, or "
                "editing existing tasks. Make one call per task: when the user names several tasks, joined by "
                "\"and\", commas or separate lines, call once for each."),
      json_text("Short title for this one task, in the user's words, without the deadline."),
      json_text("This task's deadline copied exactly from the user's message, keeping every word of the day "
                "and time (\"at 3\", \"5 PM today\", \"noon on Friday\"). Omit when the user gave none."),
      "\"name\": " + json_text("list_to_dos"),
      json_text("Show tasks from the user's To Do list, when they ask what is on it or what they have to do."),
      json_text("open: unfinished; completed: done; overdue: unfinished and past due; today: unfinished due "
                "today; all: unfinished and done. Omit for open."),
      json_text("Title words to search for, copied from the user. Omit generic list words, filters, and "
                "positions; omit entirely to show all tasks in the filter."),
      "\"name\": " + json_text("complete_to_do"),
      json_text("Mark a task in the user's To Do list as done: when the user asks to mark, tick or check it "
                "off, or says they have just done it (\"finished the\u2026\", \"called\u2026\", "
                "\"picked up\u2026\"). Name the task, or give its number from the list just shown. Call once "
                "per requested completion."),
      json_text("The open task the user means."),
      json_text("The task's position in the list just shown, when the user refers to it by position (\"the "
                "third one\" is 3)."),
      "\"max_calls\": 4",
      "\"min_call_probability\": 0.5",
      json_text("Remind me to phone Uncle Fenwin at 6 PM"), json_text("Phone Uncle Fenwin"), json_text("at 6 PM"),
      json_text("I gotta replace the bike chain and wash my helmet"), json_text("Replace the bike chain"),
      json_text("Wash my helmet"),
      json_text("Anything left on my list?"),
      json_text("Which car tasks are overdue?"), json_text("overdue"), json_text("car"),
      json_text("Renewed the TV licence today"), json_text("Renew the TV licence"),
      json_text("My flatmate needs to pay the water bill"),
      json_text("That's on them, so I haven't added it to your list."),
      json_text("How far is the Moon?"), json_text("About **384,000 km** from Earth."),
  };
  std::size_t from = 0;
  for (const auto& fragment : in_order) {
    const auto at = text.find(fragment, from);
    // Stops at the first miss, because the position to continue from would be meaningless.
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << fragment;
    // The next search starts after this match, so a fragment that occurs only earlier counts as
    // missing.
    from = at + fragment.size();
  }
}

TEST(TodoTools, TaskChoices) {
  EXPECT_TRUE(std::holds_alternative<ParameterKind::Quote>(task_parameter(todo_tool_specs("hi", {})).kind.kind));
  // Cleaning drops the tab and the control character and trims the blanks, so no choice is left
  // and `task` falls back to a quote.
  const std::vector<std::string> blank{" \t\x01 "};
  EXPECT_TRUE(std::holds_alternative<ParameterKind::Quote>(task_parameter(todo_tool_specs("hi", blank)).kind.kind));

  // Twenty is exactly the limit, so the list comes back whole and unranked.
  const auto twenty = numbered_titles(20);
  EXPECT_EQ(task_values(todo_tool_specs("hi", twenty)), twenty);

  // 25 titles: the ones the message names come first in rank, but all keep candidate order.
  auto many = numbered_titles(25);
  // Both named titles sit past index 19, where a plain cut to 20 would lose them.
  many[22] = "Water the ferns";
  many[24] = "Phone Bob";
  const auto kept = task_values(todo_tool_specs("water ferns then phone bob", many));
  ASSERT_EQ(kept.size(), 20u);
  // The named titles take two of the 20 places, leaving 18 for `Errand 1` to `Errand 18`.
  std::vector<std::string> want(many.begin(), many.begin() + 18);
  want.push_back("Water the ferns");
  want.push_back("Phone Bob");
  EXPECT_EQ(kept, want);

  // Covers, in turn, an exact duplicate that is dropped, a case variant that is kept, a cut from
  // 70 to 60 characters, and `<` replaced while `>` stays.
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
  // `explicit_target` is set here but leaves no trace in the call.
  EXPECT_EQ(refined_todo_call_to_tool_call(RefinedComplete{std::int64_t{2}, true}),
            (ToolCall{"complete_to_do", {{"number", ToolValue{std::int64_t{2}}}}}));
  // A default target is `monostate`, which yields the tool name with no arguments.
  EXPECT_EQ(refined_todo_call_to_tool_call(RefinedComplete{}), (ToolCall{"complete_to_do", {}}));

  const std::vector<ToolCall> calls{
      {"complete_to_do", {{"number", ToolValue{std::int64_t{1}}}}},
      {"complete_to_do", {{"number", ToolValue{std::string{"2"}}}}},
      {"complete_to_do", {{"number", ToolValue{std::int64_t{3}}}, {"task", ToolValue{std::string{"x"}}}}},
      {"list_to_dos", {}},
      {"complete_to_do", {{"number", ToolValue{std::int64_t{4}}}}},
      {"save_to_do", {}},
  };
  // Only the calls numbered 1 and 4 count. The second holds its number as text and the third also
  // names a task by text, so the count stays at 1 until the last entry, which sees 2.
  EXPECT_EQ(count_numbered_completions(calls), (std::vector<std::size_t>{0, 1, 1, 1, 1, 2}));
}

TEST(TodoTools, WeakTitleMatch) {
  // A differing verb doesn't spoil the match, but sharing only the verb, as in the last case,
  // isn't enough.
  EXPECT_TRUE(weak_title_match("Call dentist", "ring the dentist"));
  EXPECT_TRUE(weak_title_match("Pay 2 bills", "pay the 2 bills"));
  EXPECT_FALSE(weak_title_match("Pay 2 bills", "pay the bills"));
  EXPECT_FALSE(weak_title_match("Call dentist", "call the bank"));
}

}  // namespace
}  // namespace avno::todo
