/*
 * Runs one small fixed list through the filters, queries and tool request builder, with a New York
 * day boundary that differs from the UTC one. Results are compared mostly by title, which checks
 * both the choice and the order.
 */
#include "assistant/todo/todo_candidates.h"

#include <gtest/gtest.h>

#include <vector>

#include "assistant/todo/due_test_support.h"

namespace avno::todo {
namespace {

using testing::utc_ms;

records::Todo todo(const char* title, std::optional<std::int64_t> due, std::optional<std::int64_t> done, int created) {
  records::Todo t;
  t.title = title;
  t.due_at_ms = due;
  t.completed_at_ms = done;
  t.created_at_ms = created;
  return t;
}

std::vector<std::string> titles(const std::vector<const records::Todo*>& picked) {
  std::vector<std::string> out;
  for (const auto* t : picked) out.push_back(t->title);
  return out;
}

TEST(TodoCandidates, FiltersQueriesAndOrder) {
  const auto& new_york = *date::locate_zone("America/New_York");
  // New York is five hours behind UTC on this date, so its 5 March ends at 05:00 UTC on the 6th.
  const std::int64_t now = utc_ms(2025, 3, 5, 15, 0);  // Wed 10:00 in New York
  const std::vector<records::Todo> todos{
      todo("No due", std::nullopt, std::nullopt, 1),
      todo("Late tonight", utc_ms(2025, 3, 6, 4, 0), std::nullopt, 2),  // 23:00 local, still today
      todo("Overdue", utc_ms(2025, 3, 5, 14, 0), std::nullopt, 3),
      todo("Tomorrow", utc_ms(2025, 3, 6, 6, 0), std::nullopt, 4),      // 01:00 local tomorrow
      todo("Done early", std::nullopt, utc_ms(2025, 3, 1, 0, 0), 5),
      todo("Done late", std::nullopt, utc_ms(2025, 3, 4, 0, 0), 6),
  };
  const auto pick = [&](TodoFilter f, std::optional<std::string_view> q = std::nullopt) {
    return titles(select_todo_candidates(todos, f, q, now, new_york));
  };
  // Dated to-dos come first, by due time; the undated one goes last although it was created first.
  EXPECT_EQ(pick(TodoFilter::Open), (std::vector<std::string>{"Overdue", "Late tonight", "Tomorrow", "No due"}));
  // "Overdue" was due at 09:00 local, so it belongs to today as well.
  EXPECT_EQ(pick(TodoFilter::Today), (std::vector<std::string>{"Overdue", "Late tonight"}));
  EXPECT_EQ(pick(TodoFilter::Overdue), (std::vector<std::string>{"Overdue"}));
  // The latest completion comes first.
  EXPECT_EQ(pick(TodoFilter::Completed), (std::vector<std::string>{"Done late", "Done early"}));
  EXPECT_EQ(pick(TodoFilter::All).size(), 6u);
  EXPECT_EQ(pick(TodoFilter::Open, "the tasks").size(), 4u);
  EXPECT_EQ(pick(TodoFilter::All, "done tasks").size(), 6u);  // only generic list words: ignored
  EXPECT_EQ(pick(TodoFilter::All, "walk the dog"), (std::vector<std::string>{}));
  EXPECT_EQ(pick(TodoFilter::All, "early"), (std::vector<std::string>{"Done early"}));

  const auto request = build_todo_tool_request(todos, "add milk", now, new_york);
  ASSERT_EQ(request.tools.size(), 3u);
  EXPECT_EQ(request.quote_source, "add milk");
  // The third tool's first parameter carries the open titles; std::get throws if it is not a
  // Choice.
  const auto& choice = std::get<records::ParameterKind::Choice>(request.tools[2].parameters[0].kind.kind);
  EXPECT_EQ(choice.values, (std::vector<std::string>{"Overdue", "Late tonight", "Tomorrow", "No due"}));
}

}  // namespace
}  // namespace avno::todo
