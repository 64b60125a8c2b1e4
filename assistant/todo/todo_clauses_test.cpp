/*
 * Checks how a message is cut into clauses and what the readers built on those clauses conclude.
 * The first three tests pin the clause words, the continuation marks and the title matching; the
 * last two cover the add and complete detection and the reading of position words such as "the
 * second". Helpers at the top build bare to-dos and reduce clauses to their words, so most
 * expectations read as plain lists.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/todo/todo_clauses.h"
#include "assistant/todo/todo_intents.h"
#include "assistant/todo/todo_words.h"

namespace avno::todo {
namespace {

using ::testing::ElementsAre;

std::vector<records::Todo> todos_titled(std::initializer_list<const char*> titles) {
  std::vector<records::Todo> out;
  for (const char* t : titles) {
    records::Todo todo;
    todo.title = t;
    out.push_back(todo);
  }
  return out;
}

std::vector<std::vector<std::string>> clause_words(std::string_view message, std::span<const records::Todo> todos = {}) {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : split_todo_clauses(message, todos)) out.push_back(c.words);
  return out;
}

using Words = std::vector<std::string>;

TEST(TodoClauses, SplitsAtJoinersSeparatorsAndLineFeeds) {
  // Joiners in a row, here "and then", make one cut, so no empty clause stands between milk and
  // eggs.
  EXPECT_THAT(clause_words("can you add milk and then eggs; please call Bob"),
              ElementsAre(Words{"add", "milk"}, Words{"eggs"}, Words{"call", "bob"}));
  EXPECT_THAT(clause_words("add milk and\nbread"), ElementsAre(Words{"add", "milk"}, Words{"bread"}));
  // A quotation collapses to the single word "quoted" whatever it holds, so a verb or joiner
  // inside a quoted title can't be taken for part of the request.
  EXPECT_THAT(clause_words("rename “Call Bob” to Phone Bob"), ElementsAre(Words{"rename", "quoted", "to", "phone", "bob"}));
  EXPECT_THAT(clause_words("rename \"Call Bob\" to Phone Bob"), ElementsAre(Words{"rename", "quoted", "to", "phone", "bob"}));
  // A quotation that is opened but not closed runs to the end: "milk to list" becomes one
  // "quoted".
  EXPECT_THAT(clause_words("add 'milk to list"), ElementsAre(Words{"add", "quoted"}));
  // The typographic apostrophe parts a word in two, while the ASCII one on the next line stays
  // inside it.
  EXPECT_THAT(clause_words("don’t stop"), ElementsAre(Words{"don", "t", "stop"}));
  EXPECT_THAT(clause_words("don't stop"), ElementsAre(Words{"don't", "stop"}));
  const auto clauses = split_todo_clauses("Buy milk, but not Eggs", {});
  ASSERT_EQ(clauses.size(), 2u);
  // The joiner "but" belongs to neither text, yet the comma and the spaces around it stay, as does
  // the upper case that the words lose.
  EXPECT_EQ(clauses[0].text, "Buy milk, ");
  EXPECT_EQ(clauses[1].text, " not Eggs");
}

TEST(TodoClauses, MarksTheRestOfAStoredTitle) {
  const auto todos = todos_titled({"Salt and pepper"});
  const auto marks = [&](std::string_view message) {
    std::vector<bool> out;
    for (const auto& c : split_todo_clauses(message, todos)) out.push_back(c.continues_title);
    return out;
  };
  // The cut at "and" falls inside the stored title, so the second clause, "pepper", is marked as
  // its rest. A trailing "please" doesn't undo that, but further words do, even a due time such as
  // "tomorrow".
  EXPECT_THAT(marks("buy salt and pepper"), ElementsAre(false, true));
  EXPECT_THAT(marks("buy salt and pepper please"), ElementsAre(false, true));
  EXPECT_THAT(marks("buy salt and pepper at the shop"), ElementsAre(false, false));
  EXPECT_THAT(marks("buy salt and pepper tomorrow"), ElementsAre(false, false));
  // The semicolon isn't part of the stored title, so what follows it starts afresh.
  EXPECT_THAT(marks("buy salt; and pepper"), ElementsAre(false, false));
}

TEST(TodoClauses, EditRequestsAndTitleSupport) {
  const auto none = todos_titled({});
  const auto dentist = todos_titled({"Dentist appointment"});
  // A pointing phrase or a position is enough for an edit request, even with no stored to-dos to
  // compare against.
  EXPECT_TRUE(asks_to_edit_todos("delete that task", none));
  EXPECT_TRUE(asks_to_edit_todos("rename dentist appointment", dentist));
  EXPECT_TRUE(asks_to_edit_todos("please move the third one to Friday", none));
  EXPECT_FALSE(asks_to_edit_todos("move on", dentist));
  // Naming a stored title isn't enough without an edit verb in front.
  EXPECT_FALSE(asks_to_edit_todos("add a dentist appointment", dentist));
  EXPECT_TRUE(asks_to_edit_todos("change the dentist and appointment", dentist));

  const auto never = [](std::string_view) { return false; };
  EXPECT_TRUE(title_named_in_text("Call dentist", "the dentist", never));
  // Sharing just "call" doesn't name the title, whereas sharing "dentist" does in the line before.
  EXPECT_FALSE(title_named_in_text("Call dentist", "call someone", never));
  EXPECT_TRUE(title_named_in_text("Dentist", "dentists", never));
  // With its one telling word excluded on both sides, the title has nothing left to match.
  EXPECT_FALSE(title_named_in_text("Call dentist", "dentist", [](std::string_view w) { return w == "dentist"; }));

  // A message that names no task at all can't contradict the model's choice, so the result is
  // false; it turns true once the message names something else, such as the dentist.
  EXPECT_FALSE(task_unsupported_by_message("Buy milk", "tick it off"));
  EXPECT_FALSE(task_unsupported_by_message("Buy milk", "done with that one"));
  EXPECT_TRUE(task_unsupported_by_message("Buy milk", "tick off the dentist"));
  EXPECT_FALSE(task_unsupported_by_message("Buy milk", "milk is bought"));
  EXPECT_FALSE(task_unsupported_by_message("Buy milk", "tomorrow"));
  EXPECT_TRUE(task_unsupported_by_message("the task", "tick off the dentist"));
}

TEST(TodoIntentsTest, AddAndCompleteRequests) {
  const auto none = todos_titled({});
  // Each row gives the wanted {add, complete} pair. "tick" and "mark" need a later "off" or "done"
  // to count, a lone "add" has nothing to add, and "if" or "not" after the verb cancels its
  // clause.
  const struct {
    const char* message;
    TodoIntents want;
  } cases[] = {
      {"please add milk", {true, false}},
      {"add", {false, false}},
      {"remind me to call the bank", {true, false}},
      {"tick off the milk", {false, true}},
      {"mark the milk as done", {false, true}},
      {"tick the milk", {false, false}},
      {"mark the milk", {false, false}},
      {"finish the report", {false, true}},
      {"don't add milk", {false, false}},
      {"add milk if it rains", {false, false}},
      {"remind me not to", {false, false}},
      {"add milk and complete the report", {true, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_todo_intents(c.message, none), c.want) << c.message;
  // The second clause starts with "add" but is the rest of the stored title, so it doesn't count
  // as a request.
  const auto titled = todos_titled({"Buy salt and add pepper"});
  EXPECT_EQ(detect_todo_intents("buy salt and add pepper", titled), (TodoIntents{false, false}));
}

TEST(TodoIntentsTest, ReferenceWords) {
  // The index counts refined words from 0: in "do it by the second", "second" is number 4.
  const auto reference = [](std::string_view message, std::size_t i) {
    const auto words = refine_words(message);
    return classify_reference_word(words, i);
  };
  using K = TaskReference::Kind;
  EXPECT_EQ(reference("complete the second one", 2), (TaskReference{K::Ordinal, 2}));
  // "by the" makes "second" a date, but "at the second" in the next line still refers to a task.
  EXPECT_EQ(reference("do it by the second", 4), std::nullopt);
  EXPECT_EQ(reference("at the second", 2), (TaskReference{K::Ordinal, 2}));
  EXPECT_EQ(reference("second time", 0), std::nullopt);
  EXPECT_EQ(reference("first thing", 0), std::nullopt);
  EXPECT_EQ(reference("first of all", 0), std::nullopt);
  EXPECT_EQ(reference("the last one", 1), (TaskReference{K::Last, 0}));
  EXPECT_EQ(reference("last week", 0), std::nullopt);
  EXPECT_EQ(reference("task 4", 1), (TaskReference{K::Ordinal, 4}));
  EXPECT_EQ(reference("task four", 1), (TaskReference{K::Ordinal, 4}));
  EXPECT_EQ(reference("4", 0), std::nullopt);
  EXPECT_EQ(reference("tick off the 3rd!", 3), (TaskReference{K::Ordinal, 3}));
  EXPECT_EQ(reference("the second dentist", 1), std::nullopt);

  EXPECT_EQ(parse_task_number("+12", true), 12u);
  EXPECT_EQ(parse_task_number("a", false), std::nullopt);
  EXPECT_EQ(parse_task_number("three", true), std::nullopt);
  EXPECT_EQ(parse_task_number("+", false), std::nullopt);
  EXPECT_TRUE(allows_reference(std::nullopt));
  EXPECT_TRUE(allows_reference("the"));
  EXPECT_TRUE(allows_reference("10th"));
  EXPECT_FALSE(allows_reference("dentist"));
}

}  // namespace
}  // namespace avno::todo
