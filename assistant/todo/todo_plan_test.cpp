/*
 * Builds small sets of to-dos and tool calls, runs them through plan_todo_calls with a fixed
 * clock, zone and id sequence, and checks the resulting calls, changes, responses, shown ids and
 * proposed flag. PlanRun holds what would otherwise come from outside; a test sets its shown ids
 * first when numbers must refer to an earlier listing. To-dos are handed over by value, so one
 * list can serve several plans in a test. Some tests pass the responses on to the reply functions
 * and compare the exact text, and the last one checks those functions without a plan.
 */
#include "assistant/todo/todo_plan.h"

#include <gtest/gtest.h>

#include "assistant/todo/due_test_support.h"
#include "assistant/todo/todo_reply.h"

namespace avno::todo {
namespace {

using records::Todo;
using records::ToolCall;
using records::ToolValue;
using testing::utc_ms;

// Only the last byte varies, so expected ids can be written as small numbers and equal n means
// equal id.
json::Uuid id_of(std::uint8_t n) {
  json::Uuid id{};
  id.bytes[15] = n;
  return id;
}

// The number doubles as the id and as the two values after the completion time; the final 1 is the
// starting version.
Todo todo(std::uint8_t n, const char* title, std::optional<std::int64_t> due = std::nullopt,
          std::optional<std::int64_t> done = std::nullopt) {
  return Todo{id_of(n), title, due, done, n, n, 1};
}

ToolCall call(const char* name, std::initializer_list<std::pair<const char*, ToolValue>> args = {}) {
  ToolCall c{name, {}};
  for (const auto& [k, v] : args) c.arguments[k] = v;
  return c;
}
ToolValue text(const char* t) { return ToolValue{std::string{t}}; }
ToolValue number(std::int64_t n) { return ToolValue{n}; }

// Id numbers go on counting across the plans of one run, so only the first to-do created in a run
// gets 100. The id source captures this object, which therefore has to outlive the supplier; here
// the supplier is used up within the call.
struct PlanRun {
  const date::time_zone& zone = *date::locate_zone("Europe/Berlin");
  // Berlin is one hour ahead of UTC on this date, so the expected times below differ from UTC by
  // one hour too.
  std::int64_t now = utc_ms(2025, 3, 5, 9, 0);  // Wed 10:00 in Berlin
  std::vector<json::Uuid> shown;
  // Starts well above the numbers used for stored to-dos, so a created to-do can't share an id
  // with one of them.
  std::uint8_t next_id = 100;

  // The default probability is high enough for changes to be applied at once; tests that want an
  // offer pass a lower one or none.
  std::expected<TodoPlan, std::string> plan(std::vector<ToolCall> calls, std::string_view user, std::vector<Todo> todos,
                                            std::optional<float> p = 0.95f) {
    const TodoPlanInput input{calls, user, shown, now, &zone, p};
    return plan_todo_calls(input, std::move(todos), TodoIdSupplier([this] { return id_of(next_id++); }));
  }
};

// Two equal completions in a row fold into one kept call with one response. With a listing between
// them both are kept, and the second finds nothing open because the first has already completed
// the to-do within the plan.
TEST(TodoPlan, RepeatedCompletionsAndListingWindows) {
  PlanRun run;
  const std::vector<Todo> todos{todo(1, "Buy milk"), todo(2, "Pay rent")};
  auto twice = run.plan({call("complete_to_do", {{"task", text("Buy milk")}}), call("complete_to_do", {{"task", text("Buy milk")}})},
                        "I bought milk", todos);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->responses.size(), 1u);
  EXPECT_EQ(twice->calls.size(), 1u);
  EXPECT_EQ(twice->responses[0], TodoResponse{response::Completed{"Buy milk"}});

  auto windows = run.plan({call("complete_to_do", {{"task", text("Buy milk")}}), call("list_to_dos"),
                           call("complete_to_do", {{"task", text("Buy milk")}})},
                          "I bought milk", todos);
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->responses.size(), 3u);
  EXPECT_EQ(windows->responses[2], TodoResponse{response::NoOpenMatch{"Buy milk"}});
  // Still one change: the completion that found no match adds none.
  EXPECT_EQ(windows->changes.size(), 1u);
}

// Later calls see the effects of earlier ones: the completion finds a to-do that exists only in
// this plan, and both steps merge into a single change.
TEST(TodoPlan, SaveThenCompleteIsOneChange) {
  PlanRun run;
  auto plan = run.plan({call("save_to_do", {{"title", text("call mom")}}), call("complete_to_do", {{"task", text("Call mom")}})},
                       "add call mom and mark call mom done", {});
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->changes.size(), 1u);
  // Nothing was stored before the reply, so the merged change is a creation.
  EXPECT_FALSE(plan->changes[0].before);
  ASSERT_TRUE(plan->changes[0].after);
  // Creation gives version 1 and the completion raises it to 2, even though only one change comes
  // out.
  EXPECT_EQ(plan->changes[0].after->version, 2u);
  EXPECT_EQ(plan->changes[0].after->completed_at_ms, run.now);
  EXPECT_EQ(plan->changes[0].after->id, id_of(100));
  ASSERT_EQ(plan->responses.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<response::Saved>(plan->responses[0]));
  // The title was given as "call mom"; its first letter is upper-cased on saving, and the response
  // carries the saved form.
  EXPECT_EQ(plan->responses[1], TodoResponse{response::Completed{"Call mom"}});
}

// A plan is offered when confidence is too low or unknown, or when the user's words don't name the
// to-do being completed.
TEST(TodoPlan, OffersBelowConfidenceOrUnbackedCompletion) {
  PlanRun run;
  const std::vector<Todo> todos{todo(1, "Water plants")};
  struct Case {
    std::optional<float> p;
    std::vector<ToolCall> calls;
    std::string user;
    bool proposed;
  };
  // The second case pins the boundary: 0.9 itself still applies at once. The fourth shows that a
  // missing probability leads to an offer even for a plain listing. In the last, confidence is
  // high but "that one" doesn't name the plants, and this one completion turns the whole plan,
  // save included, into an offer.
  const std::vector<Case> cases{
      {0.95f, {call("save_to_do", {{"title", text("Buy bread")}})}, "add buy bread", false},
      {0.9f, {call("save_to_do", {{"title", text("Buy bread")}})}, "add buy bread", false},
      {0.5f, {call("save_to_do", {{"title", text("Buy bread")}})}, "add buy bread", true},
      {std::nullopt, {call("list_to_dos")}, "what is on my list", true},
      {0.95f, {call("save_to_do", {{"title", text("Buy bread")}}), call("complete_to_do", {{"task", text("Water plants")}})},
       "add buy bread, and that one is done", true},
  };
  // The index is streamed into each check so that a failure names its case.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto plan = run.plan(cases[i].calls, cases[i].user, todos, cases[i].p);
    ASSERT_TRUE(plan) << i;
    EXPECT_EQ(plan->proposed, cases[i].proposed) << i;
  }
}

TEST(TodoPlan, NumbersListingsAndShownIds) {
  PlanRun run;
  run.shown = {id_of(1), id_of(2), id_of(3), id_of(4), id_of(5)};
  std::vector<Todo> todos;
  for (std::uint8_t i = 1; i <= 5; ++i) todos.push_back(todo(i, ("Task " + std::to_string(i)).c_str()));
  // Number 3 would fit the five ids shown earlier, but the listing before it in the same reply
  // matches only "Task 1". Numbers then count in the new listing, where there is no third entry.
  auto unknown = run.plan({call("list_to_dos", {{"query", text("task 1")}}), call("complete_to_do", {{"number", number(3)}})},
                          "list and tick off the third one", todos);
  ASSERT_TRUE(unknown);
  ASSERT_EQ(unknown->responses.size(), 2u);
  EXPECT_EQ(unknown->responses[1], TodoResponse{response::UnknownNumber{3}}) ;

  // Five more than the limit of 20, so the listing is cut while its total still reports 25.
  std::vector<Todo> many;
  for (std::uint8_t i = 1; i <= 25; ++i) many.push_back(todo(i, ("Errand " + std::to_string(i)).c_str()));
  auto listed = run.plan({call("list_to_dos")}, "show my tasks", many);
  ASSERT_TRUE(listed);
  const auto& listing = std::get<response::Listing>(listed->responses[0]);
  EXPECT_EQ(listing.todos.size(), 20u);
  EXPECT_EQ(listing.total, 25u);
  ASSERT_TRUE(listed->shown);
  // Only the listed to-dos become the shown ids, so a later number can't point at one the user
  // didn't see.
  EXPECT_EQ(listed->shown->size(), 20u);
  const auto reply = render_todo_reply(listed->responses, false, run.zone);
  EXPECT_TRUE(reply.ends_with("\n20. Errand 20 \u2014 no due date\n\nShowing 20 of 25 tasks.")) << reply;

  // Without a listing in this reply the number counts in the ids shown earlier, whose second entry
  // is "Task 2".
  auto by_number = run.plan({call("complete_to_do", {{"number", number(2)}})}, "the second one is done", todos);
  ASSERT_TRUE(by_number);
  EXPECT_EQ(by_number->responses[0], TodoResponse{response::Completed{"Task 2"}});
  // Nothing was listed, so the plan gives no new shown ids.
  EXPECT_FALSE(by_number->shown);
}

TEST(TodoPlan, RefusalsAndErrors) {
  PlanRun run;
  const std::vector<Todo> todos{todo(1, "Buy milk"), todo(2, "Buy bread"), todo(3, "Old", std::nullopt, 1)};
  // Trimming leaves nothing of this title: the quote and blank go from the start, the full stop
  // from the end. The call is still kept and answered, but causes no change.
  auto missing = run.plan({call("save_to_do", {{"title", text(" \" . ")}})}, "add it", todos);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->responses[0], TodoResponse{response::MissingTitle{}});
  EXPECT_TRUE(missing->changes.empty());
  EXPECT_EQ(missing->calls.size(), 1u);

  auto several = run.plan({call("complete_to_do", {{"task", text("buy")}})}, "I did the buy task", todos);
  ASSERT_TRUE(several);
  EXPECT_EQ(std::get<response::AskWhichOne>(several->responses[0]).candidates.size(), 2u);
  // The candidates become the shown ids, in the order asked about, so that an answer by number can
  // be matched to them.
  EXPECT_EQ(several->shown, (std::vector<json::Uuid>{id_of(1), id_of(2)}));

  // The call asks for a save, but the user's words ask for a rename. The plan goes by the words
  // and must not create a second to-do.
  auto edit = run.plan({call("save_to_do", {{"title", text("Buy oat milk")}})}, "rename buy milk to buy oat milk", todos);
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->responses[0], TodoResponse{response::EditUnsupported{}});
  EXPECT_TRUE(edit->changes.empty());

  // With neither a task nor a number in the call, and only "it" in the words, the reply has to
  // ask.
  auto which = run.plan({call("complete_to_do")}, "mark it done", todos);
  ASSERT_TRUE(which);
  EXPECT_EQ(which->responses[0], TodoResponse{response::AskWhichTask{}});

  // One unknown tool fails the whole plan, including the valid listing before it, and the error is
  // that tool's name.
  auto other = run.plan({call("list_to_dos"), call("delete_to_do")}, "delete", todos);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "delete_to_do");
}

// Covers a date without a time, which gets 09:00 and a note saying so, and a phrase that can't be
// read.
TEST(TodoPlan, DueTimesAndTheirNotes) {
  PlanRun run;
  auto plan = run.plan({call("save_to_do", {{"title", text("Call mom")}, {"when", text("tomorrow")}})},
                       "remind me to call mom tomorrow", {}, 0.5f);
  ASSERT_TRUE(plan);
  const auto& saved = std::get<response::Saved>(plan->responses[0]);
  EXPECT_EQ(saved.due_at_ms, utc_ms(2025, 3, 6, 8, 0));  // Thu 09:00 in Berlin
  EXPECT_EQ(saved.note.kind, DueNote::Kind::AssumedTime);
  // The offer flag is given to the renderer separately, so the same responses can be worded both
  // ways.
  EXPECT_EQ(render_todo_reply(plan->responses, true, run.zone),
            "Add \u201CCall mom\u201D, due Thu 6 Mar 2025, 09:00 to your To Dos? No time was given, so I used 9:00.");
  EXPECT_EQ(render_todo_reply(plan->responses, false, run.zone),
            "Saved \u201CCall mom\u201D, due Thu 6 Mar 2025, 09:00. No time was given, so I used 9:00.");

  auto unreadable = run.plan({call("save_to_do", {{"title", text("Call mom")}, {"when", text("on the 45th")}})},
                             "remind me to call mom on the 45th", {});
  ASSERT_TRUE(unreadable);
  // An unreadable deadline doesn't block the save: the to-do is kept without a due time and the
  // note explains why.
  const auto& kept = std::get<response::Saved>(unreadable->responses[0]);
  EXPECT_FALSE(kept.due_at_ms);
  EXPECT_EQ(kept.note.kind, DueNote::Kind::Unreadable);
}

TEST(TodoReply, LinesSeparatorsAndUnknownTimes) {
  const auto& zone = *date::locate_zone("Europe/Berlin");
  const Todo milk = todo(1, "Buy milk");
  const Todo rent = todo(2, "Pay rent", utc_ms(2025, 3, 3, 8, 0), utc_ms(2025, 3, 3, 9, 0));
  EXPECT_EQ(format_todo_line(1, milk, zone), "1. Buy milk \u2014 no due date");
  EXPECT_EQ(format_todo_line(2, rent, zone), "2. Pay rent \u2014 due Mon 3 Mar 2025, 09:00, done");
  // Far beyond year 9999, so the fixed text must come back instead of a calendar date.
  EXPECT_EQ(format_due_time(std::numeric_limits<std::int64_t>::max(), zone), "an unknown time");

  // Covers both separators: a blank line after the list, then a single line break between the two
  // plain sentences.
  const std::vector<TodoResponse> responses{response::Listing{{milk, rent}, 2}, response::Completed{"Buy milk"},
                                            response::AlreadyDone{"Pay rent"}};
  EXPECT_EQ(render_todo_reply(responses, false, zone),
            "1. Buy milk \u2014 no due date\n2. Pay rent \u2014 due Mon 3 Mar 2025, 09:00, done\n\n"
            "Marked \u201CBuy milk\u201D as done.\n\u201CPay rent\u201D is already done.");
  EXPECT_EQ(render_todo_reply(std::vector<TodoResponse>{response::Completed{"Buy milk"}}, true, zone),
            "Mark \u201CBuy milk\u201D as done?");
}

}  // namespace
}  // namespace avno::todo
