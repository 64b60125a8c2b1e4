/*
 * Checks how a to-do tool call is refined against the user's words: which phrases point at a
 * listing position, how a save's due text is grounded, and when a completion counts as backed by
 * the user. The position tests call the parsing functions directly, while the listing, save and
 * completion tests go through Reply, which derives the context and counts from its whole call list
 * before refining one call. Relative dates are read from one fixed local time.
 */
#include "assistant/todo/task_references.h"

#include <gtest/gtest.h>

#include <vector>

#include "assistant/todo/due_test_support.h"

namespace avno::todo {
namespace {

using records::ToolCall;
using records::ToolValue;

ToolValue text(const char* s) { return ToolValue{std::string{s}}; }
ToolValue integer(std::int64_t v) { return ToolValue{v}; }

const LocalDateTime kReferencesNow = testing::local(2025, 3, 5, 10, 0);

struct Reply {
  std::vector<ToolCall> calls;
  std::string user;
  std::uint64_t listing = 0;

  // The context comes from the whole call list, so a save beside a completion can change how that
  // completion is judged.
  RefinedTodoCall refine(std::size_t i) const {
    const auto context = todo_refine_helper(calls, user, {});
    const auto numbered = count_numbered_completions(calls);
    TodoCallCounts counts;
    counts.number_only_before = numbered[i];
    for (std::size_t k = 0; k < calls.size(); ++k) {
      counts.completions += calls[k].name == "complete_to_do";
    }
    // An entry of count_numbered_completions counts the number-only completions before its call,
    // so the entry of an appended dummy call gives the total. For two such calls the entries are
    // 0, 1 and then 2.
    auto with_end = calls;
    with_end.push_back({"end", {}});
    counts.number_only_total = count_numbered_completions(with_end).back();
    auto r = refine_todo_call(calls[i], context, listing, std::nullopt, kReferencesNow, counts);
    EXPECT_TRUE(r.has_value());
    return *r;
  }
};

// std::get throws when the refined call is of another kind, so a wrong kind fails the test.
RefinedComplete completion(const Reply& reply, std::size_t i = 0) { return std::get<RefinedComplete>(reply.refine(i)); }

TEST(TaskReferences, PositionGrammar) {
  EXPECT_EQ(first_position_reference("tick off the second one", 3), 2u);
  EXPECT_EQ(first_position_reference("mark the first", 3), 1u);
  // The word "on" before the ordinal keeps it from being a position.
  EXPECT_EQ(first_position_reference("do it on the first", 3), std::nullopt);
  EXPECT_EQ(first_position_reference("finish #3", 5), 3u);
  EXPECT_EQ(first_position_reference("finish number three", 5), 3u);
  // "no" works as a number sign before digits but not before a number word, while "number" takes
  // the word too.
  EXPECT_EQ(first_position_reference("finish no three", 5), std::nullopt);
  EXPECT_EQ(first_position_reference("finish no 3", 5), 3u);
  EXPECT_EQ(first_position_reference("the last one", 4), 4u);
  EXPECT_EQ(first_position_reference("the fifth one", 4), std::nullopt);
  // The word before the number matters: "with 2" backs it and "by 2" does not. The number must
  // also lie inside the listing, so 2 fails with a count of 1.
  EXPECT_TRUE(number_is_referenced("done with 2", 3, 2));
  EXPECT_FALSE(number_is_referenced("done by 2", 3, 2));
  EXPECT_FALSE(number_is_referenced("done with 2", 1, 2));
  EXPECT_TRUE(is_position_reference("the third one to Friday"));
  EXPECT_FALSE(is_position_reference("dentist on friday"));
  EXPECT_TRUE(is_reference_task("the second one", "x", {}));
  EXPECT_FALSE(is_reference_task("Buy milk", "buy milk", {}));
  // Word order does not matter, but a number in the task has to appear in the text, so the missing
  // "2" makes the next case false.
  EXPECT_TRUE(task_words_in_text("Buy milk", "I bought the milk, buy it"));
  EXPECT_FALSE(task_words_in_text("Pay 2 bills", "pay the bills"));
}

TEST(TaskReferences, ListingsAndSaves) {
  const auto listing = [](std::vector<std::pair<std::string, ToolValue>> args) {
    ToolCall c{"list_to_dos", {}};
    for (auto& [k, v] : args) c.arguments[k] = v;
    return std::get<RefinedList>(Reply{{c}, "show my list"}.refine(0));
  };
  EXPECT_EQ(listing({{"filter", text("Open")}}).filter, std::nullopt);
  const auto overdue = listing({{"filter", text("overdue")}, {"query", text("the tasks")}});
  EXPECT_EQ(overdue.filter, TodoFilter::Overdue);
  EXPECT_EQ(overdue.query, std::nullopt);
  EXPECT_EQ(listing({{"query", text("car")}}).query, "car");

  const auto save = [](const char* when, const char* user) {
    return std::get<RefinedSave>(
        Reply{{ToolCall{"save_to_do", {{"title", text("Call the bank")}, {"when", text(when)}}}}, user}.refine(0));
  };
  // The call gives only 5pm, but the user's phrase also has the day, so the due text widens and
  // resolves to 17:00 on 6 March, counted from 5 March.
  const auto grounded = save("5pm", "Remind me to call the bank tomorrow at 5pm");
  EXPECT_EQ(grounded.due_text, "tomorrow at 5pm");
  ASSERT_TRUE(grounded.due.has_value());
  EXPECT_EQ(std::get<DueAt>(*grounded.due).moment, testing::local(2025, 3, 6, 17, 0));
  const auto kept = save("tomorrow", "call the bank tomorrow");
  EXPECT_EQ(kept.due_kind, RefinedSave::Due::Resolved);
  EXPECT_EQ(kept.due_text, "tomorrow");
  const auto no_time = save("whenever", "call the bank whenever");
  EXPECT_EQ(no_time.due_kind, RefinedSave::Due::NotGiven);
  EXPECT_EQ(no_time.due_text, std::nullopt);
  // A due text that cannot be read keeps its words, unlike "whenever" above, which counts as no
  // due time and is dropped.
  const auto unreadable = save("in 3 fortnights", "call the bank in 3 fortnights");
  EXPECT_EQ(unreadable.due_kind, RefinedSave::Due::Unreadable);
  EXPECT_EQ(unreadable.due_text, "in 3 fortnights");
}

TEST(TaskReferences, Completions) {
  const ToolCall second{"complete_to_do", {{"task", text("the second one")}}};
  auto r = completion({{second}, "tick off the second one", 3});
  EXPECT_EQ(r.target, (decltype(r.target){std::int64_t{2}}));
  EXPECT_TRUE(r.explicit_target);

  const ToolCall two{"complete_to_do", {{"number", integer(2)}}};
  r = completion({{two}, "done with 2", 3});
  EXPECT_EQ(r.target, (decltype(r.target){std::int64_t{2}}));
  EXPECT_TRUE(r.explicit_target);
  // Missing backing does not drop the target: 2 stays and only explicit_target turns false.
  r = completion({{two}, "done by 2", 3});
  EXPECT_EQ(r.target, (decltype(r.target){std::int64_t{2}}));
  EXPECT_FALSE(r.explicit_target);

  const ToolCall named{"complete_to_do", {{"task", text("Buy milk")}}};
  r = completion({{named}, "the buy milk one is done", 0});
  EXPECT_EQ(r.target, (decltype(r.target){std::string{"Buy milk"}}));
  EXPECT_TRUE(r.explicit_target);
  r = completion({{named}, "done with the dentist", 0});
  EXPECT_FALSE(r.explicit_target);

  r = completion({{ToolCall{"complete_to_do", {}}}, "tick it off", 2});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.target));
  EXPECT_TRUE(r.explicit_target);

  // Two number-only completions the user's words do not back take the user's two references in turn.
  const Reply pair{{ToolCall{"complete_to_do", {{"number", integer(7)}}}, ToolCall{"complete_to_do", {{"number", integer(9)}}}},
                   "tick off the first one and the last one",
                   4};
  // Both 7 and 9 lie outside the listing of 4. number_only_before is 0 for the first call and 1
  // for the second, which gives "first" as 1 and "last" as 4.
  r = completion(pair, 0);
  EXPECT_EQ(r.target, (decltype(r.target){std::int64_t{1}}));
  EXPECT_TRUE(r.explicit_target);
  r = completion(pair, 1);
  EXPECT_EQ(r.target, (decltype(r.target){std::int64_t{4}}));
  EXPECT_TRUE(r.explicit_target);

  // A save whose title is not in the user's words leaves number targets unbacked.
  const Reply mixed{{ToolCall{"save_to_do", {{"title", text("Walk the dog")}}}, two}, "buy milk and tick off 2", 3};
  r = completion(mixed, 1);
  EXPECT_EQ(r.target, (decltype(r.target){std::int64_t{2}}));
  EXPECT_FALSE(r.explicit_target);

  const auto other = refine_todo_call(ToolCall{"web_search", {}}, RefineContext{}, 0, std::nullopt, kReferencesNow, {});
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), "web_search");
}

}  // namespace
}  // namespace avno::todo
