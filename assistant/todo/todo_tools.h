// The three to-do tools offered to the model (save, list, complete) with their texts and
// worked examples, the list filters, and the writing back of a refined call as a tool call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assistant/records/tool_records.h"
#include "assistant/todo/due_words.h"

namespace avno::todo {

inline constexpr std::size_t kMaxTaskChoices = 20;

enum class TodoFilter : std::uint8_t { Open = 0, Completed = 1, Overdue = 2, Today = 3, All = 4 };

// Exact, case-sensitive: "open", "completed", "overdue", "today", "all".
std::optional<TodoFilter> parse_todo_filter(std::string_view text);
std::string_view todo_filter_name(TodoFilter filter);

// One model call normalised against the user's words.
struct RefinedSave {
  enum class Due { NotGiven, Resolved, Unreadable };
  std::optional<std::string> title;
  Due due_kind = Due::NotGiven;
  std::optional<DueResolution> due;  // set when resolved
  std::optional<std::string> due_text;
};
struct RefinedList {
  std::optional<TodoFilter> filter;
  std::optional<std::string> query;
};
struct RefinedComplete {
  std::variant<std::monostate, std::string, std::int64_t> target;  // missing, a task title, a 1-based number
  bool explicit_target = false;
};
using RefinedTodoCall = std::variant<RefinedSave, RefinedList, RefinedComplete>;

// The tool request of a turn: the user's message as the quote source and the open to-dos'
// titles (display order) as the choices of the completion's `task`, at most 20.
records::ToolRequest todo_tool_specs(std::string_view message, std::span<const std::string> candidate_titles);

// A refined call as the tool call stored for it.
records::ToolCall refined_todo_call_to_tool_call(const RefinedTodoCall& call);

// For each call, how many earlier calls were completions by number only.
std::vector<std::size_t> count_numbered_completions(std::span<const records::ToolCall> calls);

// The title is named in the text, ignoring position words, and each of its numbers is one of
// the text's words.
bool weak_title_match(std::string_view title, std::string_view text);

}  // namespace avno::todo
