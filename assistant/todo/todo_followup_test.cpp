/*
 * Covers the follow-up round after a listing-only reply and the check that a listing still agrees
 * when the reply is saved. Each test pairs a context, holding the stored to-dos, the message and
 * the reply time, with a hand-made tool outcome. Times are given in UTC while the zone is New
 * York, five hours behind on these March dates.
 */
#include "assistant/todo/todo_followup.h"

#include <gtest/gtest.h>

#include "assistant/todo/due_test_support.h"
#include "assistant/todo/todo_tools.h"

namespace avno::todo {
namespace {

using records::ToolCall;
using records::ToolValue;
using testing::utc_ms;

ToolCall followup_call(const char* name, std::initializer_list<std::pair<const char*, ToolValue>> args = {}) {
  ToolCall c{name, {}};
  for (const auto& [k, v] : args) c.arguments[k] = v;
  return c;
}

// The number n becomes the last id byte and both timestamps, so to-dos with different n differ in
// identity and age. The to-do is open and at version 1.
records::Todo followup_todo(std::uint8_t n, const char* title, std::optional<std::int64_t> due = std::nullopt) {
  json::Uuid id{};
  id.bytes[15] = n;
  return records::Todo{id, title, due, std::nullopt, n, n, 1};
}

// The follow-up reads the message from the tool specs, not from the context, so the tests pass the
// context's text here to keep the two alike.
records::ChatRequest request_for(std::string_view message, std::uint8_t max_calls,
                                 std::optional<std::vector<std::string>> allowed = std::nullopt) {
  records::ChatRequest request;
  request.messages.push_back({"user", std::string{message}, {}});
  request.tools = todo_tool_specs(message, {});
  request.tools->max_calls = max_calls;
  request.tools->allowed = std::move(allowed);
  return request;
}

// 0.95 lies above the 0.9 at which the planner treats calls as confident.
records::ToolOutcome outcome_of(std::vector<ToolCall> calls, bool abstained = false) {
  return records::ToolOutcome{std::move(calls), 0.95f, abstained, 0};
}

// Repeats the end of the instruction text in the implementation, so the two have to change
// together.
constexpr std::string_view kInstructionEnd = "If nothing remains, reply without tools.";

TEST(TodoFollowup, ListingOnlyReplyToAnAddRequest) {
  const auto& zone = *date::locate_zone("America/New_York");
  const TodoToolContext context{{followup_todo(1, "Water plants")}, "add buy milk and call mom", utc_ms(2025, 3, 5, 15, 0)};
  const auto listed = outcome_of({followup_call("list_to_dos")});
  auto next = continue_after_todo_tools(context, request_for(context.user_text, 3), listed, zone);
  ASSERT_TRUE(next);
  // The message asks for an addition and no completion, so saving is the one tool left.
  EXPECT_EQ(next->tools->allowed, (std::vector<std::string>{"save_to_do"}));
  // The listing used one of the 3 calls.
  EXPECT_EQ(next->tools->max_calls, 2);
  // The user's message, the assistant's call and one tool result.
  ASSERT_EQ(next->messages.size(), 3u);
  EXPECT_EQ(next->messages[1].role, "assistant");
  EXPECT_EQ(next->messages[1].tool_calls, listed.calls);
  EXPECT_EQ(next->messages[2].role, "tool");
  EXPECT_TRUE(next->messages[2].content.starts_with("1. Water plants \u2014 no due date\n\nThe tool results below"));
  EXPECT_TRUE(next->messages[2].content.ends_with(kInstructionEnd));

  // Capped at 4: two listings leave two calls.
  auto capped = continue_after_todo_tools(context, request_for(context.user_text, 10),
                                          outcome_of({followup_call("list_to_dos"), followup_call("list_to_dos", {{"filter", ToolValue{std::string{"all"}}}})}),
                                          zone);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->tools->max_calls, 2);
  // Two listings give two tool results after the user and assistant messages.
  EXPECT_EQ(capped->messages.size(), 4u);
}

TEST(TodoFollowup, NoFollowupCases) {
  const auto& zone = *date::locate_zone("America/New_York");
  const TodoToolContext add{{followup_todo(1, "Water plants")}, "add buy milk and call mom", utc_ms(2025, 3, 5, 15, 0)};
  const TodoToolContext done{{followup_todo(1, "Water plants")}, "I watered the plants", utc_ms(2025, 3, 5, 15, 0)};
  const auto listed = outcome_of({followup_call("list_to_dos")});
  // The single permitted call went to the listing, so there is no budget for a second round.
  EXPECT_FALSE(continue_after_todo_tools(add, request_for(add.user_text, 1), listed, zone));
  // One call other than a listing is enough to rule out a follow-up.
  EXPECT_FALSE(continue_after_todo_tools(
      add, request_for(add.user_text, 3), outcome_of({followup_call("list_to_dos"), followup_call("save_to_do", {{"title", ToolValue{std::string{"Buy milk"}}}})}),
      zone));
  EXPECT_FALSE(continue_after_todo_tools(add, request_for(add.user_text, 3), outcome_of({followup_call("list_to_dos")}, true), zone));
  // Neither "I" nor "watered" is a request verb, so no intent is found, and the allowed list isn't
  // reached.
  EXPECT_FALSE(continue_after_todo_tools(done, request_for(done.user_text, 3, std::vector<std::string>{"list_to_dos"}),
                                         listed, zone));
  const TodoToolContext question{{followup_todo(1, "Water plants")}, "what is on my list?", utc_ms(2025, 3, 5, 15, 0)};
  EXPECT_FALSE(continue_after_todo_tools(question, request_for(question.user_text, 3), listed, zone));
}

TEST(TodoFollowup, ListingAgreesAcrossMidnight) {
  const auto& zone = *date::locate_zone("America/New_York");
  // Due 23:30 local on Wed 5 March; the reply listed "today" at 23:50 and completed number 1.
  const TodoToolContext context{{followup_todo(1, "Pay rent", utc_ms(2025, 3, 6, 4, 30))}, "list today's tasks and tick off the first one",
                                utc_ms(2025, 3, 6, 4, 50)};
  const auto outcome = outcome_of({followup_call("list_to_dos", {{"filter", ToolValue{std::string{"today"}}}}),
                                   followup_call("complete_to_do", {{"number", ToolValue{std::int64_t{1}}}})});
  // 23:55 local is still Wednesday, so the "today" listing holds the same task.
  EXPECT_TRUE(todo_listing_agrees(context, outcome, utc_ms(2025, 3, 6, 4, 55), zone));
  // The task is no longer due today, so its id drops out of the later listing, and number 1 would
  // no longer mean "Pay rent".
  EXPECT_FALSE(todo_listing_agrees(context, outcome, utc_ms(2025, 3, 6, 5, 10), zone));  // 00:10 Thursday
  // With no completion beside the listing, the time doesn't matter.
  EXPECT_TRUE(todo_listing_agrees(context, outcome_of({followup_call("list_to_dos")}), utc_ms(2025, 3, 6, 5, 10), zone));
}

}  // namespace
}  // namespace avno::todo
