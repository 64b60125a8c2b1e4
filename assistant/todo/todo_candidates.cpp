/*
 * Picks the to-dos that a listing or a tool request works on: a filter admits them by state and
 * due time, a query may narrow them, and a stable sort sets their order. The tool request reuses
 * the open selection, so its choices follow the listing's order.
 */
#include "assistant/todo/todo_candidates.h"

#include <algorithm>
#include <string>

#include "assistant/todo/due_words.h"
#include "assistant/todo/todo_rules.h"
#include "assistant/todo/todo_words.h"

namespace avno::todo {

std::vector<const records::Todo*> select_todo_candidates(std::span<const records::Todo> todos, TodoFilter filter,
                                                         std::optional<std::string_view> query, std::int64_t now_ms,
                                                         const date::time_zone& zone) {
  const auto today = local_now(now_ms, zone).day;
  const auto due_today = [&](const records::Todo& t) { return t.due_at_ms && local_now(*t.due_at_ms, zone).day == today; };
  std::vector<const records::Todo*> kept;
  for (const auto& t : todos) {
    const bool open = !t.completed_at_ms;
    bool admitted = false;
    switch (filter) {
      case TodoFilter::Open: admitted = open; break;
      case TodoFilter::Completed: admitted = !open; break;
      // A to-do due exactly at now_ms is not overdue yet. Today also admits one whose time passed
      // earlier that day.
      case TodoFilter::Overdue: admitted = open && t.due_at_ms && *t.due_at_ms < now_ms; break;
      case TodoFilter::Today: admitted = open && due_today(t); break;
      case TodoFilter::All: admitted = true; break;
    }
    if (admitted) kept.push_back(&t);
  }
  // A generic query leaves the selection whole instead of being matched against titles.
  if (query && !is_generic_list_request(*query)) kept = match_todos_by_words(kept, *query);
  std::stable_sort(kept.begin(), kept.end(), [](const records::Todo* a, const records::Todo* b) { return todo_list_order(*a, *b); });
  return kept;
}

records::ToolRequest build_todo_tool_request(std::span<const records::Todo> todos, std::string_view request_text,
                                             std::int64_t now_ms, const date::time_zone& zone) {
  std::vector<std::string> titles;
  for (const auto* t : select_todo_candidates(todos, TodoFilter::Open, std::nullopt, now_ms, zone)) titles.push_back(t->title);
  return todo_tool_specs(request_text, titles);
}

}  // namespace avno::todo
