/*
 * Builds the request that offers the to-do tools for a user's message, and turns refined calls
 * back into tool calls. Candidate titles pass through `task_choices`, which cleans them and, above
 * the limit, prefers those that match the message. Tool and argument names are repeated as
 * literals in the specs, the worked examples, the write-back and the completion count, so a rename
 * has to reach each of them.
 */
#include "assistant/todo/todo_tools.h"

#include <algorithm>
#include <array>
#include <utility>

#include "assistant/todo/todo_clauses.h"
#include "assistant/todo/todo_words.h"

namespace avno::todo {
namespace {

using records::ParameterKind;
using records::ToolCall;
using records::ToolExample;
using records::ToolParameter;
using records::ToolRequest;
using records::ToolSpec;
using records::ToolValue;

// One table serves parsing, naming and the choices offered for `filter`, which appear in this
// order. The first row also supplies the name for a value that matches no row.
constexpr std::array<std::pair<std::string_view, TodoFilter>, 5> kFilters{{
    {"open", TodoFilter::Open},
    {"completed", TodoFilter::Completed},
    {"overdue", TodoFilter::Overdue},
    {"today", TodoFilter::Today},
    {"all", TodoFilter::All},
}};

// The wording here and in the texts below is compared with a golden file and again with literals
// in the tests, so an edit has to be made in all three places.
constexpr std::string_view kSaveDescription =
    "Add a task the user themself needs or wants to do: when they ask to be reminded or to add something, or "
    "state a plan or need of their own (\"I need to\u2026\", \"I want to\u2026\", \"Book\u2026\"). Not for what "
    "other people need to do, what is already done, questions, or editing existing tasks. Make one call per task: "
    "when the user names several tasks, joined by \"and\", commas or separate lines, call once for each.";
constexpr std::string_view kSaveTitle = "Short title for this one task, in the user's words, without the deadline.";
constexpr std::string_view kSaveWhen =
    "This task's deadline copied exactly from the user's message, keeping every word of the day and time (\"at 3\", "
    "\"5 PM today\", \"noon on Friday\"). Omit when the user gave none.";
constexpr std::string_view kListDescription =
    "Show tasks from the user's To Do list, when they ask what is on it or what they have to do.";
constexpr std::string_view kListFilter =
    "open: unfinished; completed: done; overdue: unfinished and past due; today: unfinished due today; all: "
    "unfinished and done. Omit for open.";
constexpr std::string_view kListQuery =
    "Title words to search for, copied from the user. Omit generic list words, filters, and positions; omit "
    "entirely to show all tasks in the filter.";
constexpr std::string_view kCompleteDescription =
    "Mark a task in the user's To Do list as done: when the user asks to mark, tick or check it off, or says they "
    "have just done it (\"finished the\u2026\", \"called\u2026\", \"picked up\u2026\"). Name the task, or give its "
    "number from the list just shown. Call once per requested completion.";
constexpr std::string_view kCompleteTask = "The open task the user means.";
constexpr std::string_view kCompleteNumber =
    "The task's position in the list just shown, when the user refers to it by position (\"the third one\" is 3).";

ToolParameter parameter(std::string_view name, ParameterKind kind, bool required, std::string_view description) {
  return ToolParameter{std::string{name}, std::string{description}, std::move(kind), required};
}

// Stores each value as text, so it can't build an example that gives `number` as an integer.
ToolCall call(std::string name, std::initializer_list<std::pair<const char*, const char*>> args) {
  ToolCall c{std::move(name), {}};
  for (const auto& [key, value] : args) c.arguments[key] = ToolValue{std::string{value}};
  return c;
}

// Each entry holds a message, the calls it leads to and a text answer. Entries with calls leave
// the answer empty; entries without calls give one, which shows when no tool applies.
std::vector<ToolExample> worked_examples() {
  return {
      {"Remind me to phone Uncle Fenwin at 6 PM", {call("save_to_do", {{"title", "Phone Uncle Fenwin"}, {"when", "at 6 PM"}})}, ""},
      {"I gotta replace the bike chain and wash my helmet",
       {call("save_to_do", {{"title", "Replace the bike chain"}}), call("save_to_do", {{"title", "Wash my helmet"}})},
       ""},
      {"Anything left on my list?", {call("list_to_dos", {})}, ""},
      {"Which car tasks are overdue?", {call("list_to_dos", {{"filter", "overdue"}, {"query", "car"}})}, ""},
      {"Renewed the TV licence today", {call("complete_to_do", {{"task", "Renew the TV licence"}})}, ""},
      {"My flatmate needs to pay the water bill", {}, "That's on them, so I haven't added it to your list."},
      {"How far is the Moon?", {}, "About **384,000 km** from Earth."},
  };
}

// The titles offered as `task` choices: cleaned, without duplicates, the 20 best kept in
// candidate order.
std::vector<std::string> task_choices(std::string_view message, std::span<const std::string> candidates) {
  std::vector<std::string> titles;
  for (const auto& candidate : candidates) {
    auto shown = sanitize_tool_text(candidate);
    // Duplicates are judged after cleaning, so titles that differ only in removed characters
    // become one choice, while `Buy milk` and `buy milk` remain two.
    if (!shown || std::find(titles.begin(), titles.end(), *shown) != titles.end()) continue;
    titles.push_back(std::move(*shown));
  }
  if (titles.size() <= kMaxTaskChoices) return titles;
  std::vector<std::pair<int, std::size_t>> ranked;
  ranked.reserve(titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // Lower is better: 0 when each title word other than to-do stop words has a match in the
    // message, 1 when only `weak_title_match` accepts the title, 2 for neither.
    const int key = text_names_title_words(titles[i], message) ? 0 : weak_title_match(titles[i], message) ? 1 : 2;
    ranked.emplace_back(key, i);
  }
  // Pairs compare by key and then by index, so among equal keys the earlier candidates survive the
  // cut.
  std::sort(ranked.begin(), ranked.end());
  ranked.resize(kMaxTaskChoices);
  // Puts the survivors back in candidate order. With 25 titles of which only indexes 22 and 24
  // match, the result is indexes 0 to 17, then 22 and 24.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::string> kept;
  // Each index occurs once, so no title is moved from twice.
  for (const auto& [key, i] : ranked) kept.push_back(std::move(titles[i]));
  return kept;
}

// Accepts `7` and `+7`, but not `-7`, a lone `+` or more than 19 digits.
bool tools_plus_digits(std::string_view w) {
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  return !w.empty() && w.size() <= 19 && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Also allows a minus sign and any number of digits; the token is only compared as text, so its
// size doesn't matter.
bool signed_digits(std::string_view w) {
  if (!w.empty() && (w.front() == '+' || w.front() == '-')) w.remove_prefix(1);
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An ordinal, "last" or a number: words that point at a position rather than name a task.
bool is_position_word(std::string_view w) { return ordinal_word_value(w) || w == "last" || tools_plus_digits(w); }

}  // namespace

std::optional<TodoFilter> parse_todo_filter(std::string_view text) {
  for (const auto& [name, value] : kFilters) {
    if (name == text) return value;
  }
  return std::nullopt;
}

std::string_view todo_filter_name(TodoFilter filter) {
  for (const auto& [name, value] : kFilters) {
    // The view points at a string literal, so it stays valid for the whole run.
    if (value == filter) return name;
  }
  return kFilters.front().first;
}

records::ToolRequest todo_tool_specs(std::string_view message, std::span<const std::string> candidate_titles) {
  std::vector<std::string> filter_names;
  for (const auto& [name, value] : kFilters) filter_names.emplace_back(name);
  auto titles = task_choices(message, candidate_titles);
  // An empty choice would leave nothing to pick, so without titles `task` becomes a quote from the
  // message. `titles` is moved from here and must not be read afterwards.
  ParameterKind task_kind = titles.empty() ? ParameterKind{ParameterKind::Quote{}}
                                           : ParameterKind{ParameterKind::Choice{std::move(titles)}};

  ToolRequest request;
  // The tests reach the completion tool as `tools[2]` and `task` as its first parameter, so the
  // order matters.
  request.tools = {
      ToolSpec{"save_to_do",
               std::string{kSaveDescription},
               {parameter("title", {ParameterKind::Text{}}, true, kSaveTitle),
                parameter("when", {ParameterKind::Quote{}}, false, kSaveWhen)}},
      ToolSpec{"list_to_dos",
               std::string{kListDescription},
               {parameter("filter", {ParameterKind::Choice{std::move(filter_names)}}, false, kListFilter),
                parameter("query", {ParameterKind::Quote{}}, false, kListQuery)}},
      ToolSpec{"complete_to_do",
               std::string{kCompleteDescription},
               {parameter("task", std::move(task_kind), false, kCompleteTask),
                parameter("number", {ParameterKind::Integer{20}}, false, kCompleteNumber)}},
  };
  request.quote_source = std::string{message};
  request.examples = worked_examples();
  request.max_calls = 4;
  request.min_call_probability = 0.5f;
  return request;
}

// An unset optional leaves its argument out of the call rather than adding an empty one.
records::ToolCall refined_todo_call_to_tool_call(const RefinedTodoCall& refined) {
  ToolCall out;
  if (const auto* save = std::get_if<RefinedSave>(&refined)) {
    out.name = "save_to_do";
    if (save->title) out.arguments["title"] = ToolValue{*save->title};
    // The deadline goes back as the wording in `due_text`; `due` and `due_kind` have no argument
    // of their own.
    if (save->due_text) out.arguments["when"] = ToolValue{*save->due_text};
  } else if (const auto* list = std::get_if<RefinedList>(&refined)) {
    out.name = "list_to_dos";
    if (list->filter) out.arguments["filter"] = ToolValue{std::string{todo_filter_name(*list->filter)}};
    if (list->query) out.arguments["query"] = ToolValue{*list->query};
  } else {
    const auto& complete = std::get<RefinedComplete>(refined);
    out.name = "complete_to_do";
    // At most one of these two applies, because `target` is a variant; a missing target gives a
    // call with no arguments.
    if (const auto* task = std::get_if<std::string>(&complete.target)) out.arguments["task"] = ToolValue{*task};
    if (const auto* number = std::get_if<std::int64_t>(&complete.target)) out.arguments["number"] = ToolValue{*number};
  }
  return out;
}

std::vector<std::size_t> count_numbered_completions(std::span<const records::ToolCall> calls) {
  std::vector<std::size_t> out;
  std::size_t seen = 0;
  for (const auto& c : calls) {
    // Recorded before this call is examined, so an entry never counts its own call: three
    // completions by number give 0, 1, 2.
    out.push_back(seen);
    if (c.name != "complete_to_do") continue;
    const auto number = c.arguments.find("number");
    const auto task = c.arguments.find("task");
    const bool integer_number = number != c.arguments.end() && std::holds_alternative<std::int64_t>(number->second.value);
    // A `task` with a text value makes this a completion by title; an integer there doesn't
    // disqualify the call.
    const bool task_ok = task == c.arguments.end() || std::holds_alternative<std::int64_t>(task->second.value);
    if (integer_number && task_ok) ++seen;
  }
  return out;
}

bool weak_title_match(std::string_view title, std::string_view text) {
  // The predicate marks words such as `last` and `2` as positions, so the title's numbers need the
  // separate check below.
  if (!title_named_in_text(title, text, [](std::string_view w) { return is_position_word(w); })) return false;
  const auto text_words = refine_words(text);
  for (const auto& token : refine_words(title)) {
    if (!signed_digits(token)) continue;
    // Numbers must agree exactly as text: `Pay 2 bills` isn't matched by `pay the bills`, and `+2`
    // doesn't equal `2`.
    if (std::find(text_words.begin(), text_words.end(), token) == text_words.end()) return false;
  }
  return true;
}

}  // namespace avno::todo
