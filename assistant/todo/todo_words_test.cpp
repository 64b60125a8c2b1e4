/*
 * Pins the matching rules of the to-do vocabulary with literal inputs, from cutting text into
 * words up to finding a named task. The early cases fix tokenising and stop words, which the title
 * and message checks further down are worded around. Several pairs sit just inside and just
 * outside a limit, so a changed threshold fails here. The last test passes pointers into a local
 * list and compares results by address.
 */
#include "assistant/todo/todo_words.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace avno::todo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

records::Todo todo_titled(std::string title) {
  records::Todo t;
  t.title = std::move(title);
  return t;
}

TEST(TodoWords, WordsAndTokens) {
  EXPECT_THAT(collect_words("Don't forget the milk!"), ElementsAre("Don", "t", "forget", "the", "milk"));
  // "½" and "²" count as numeric characters and stay; only the space and the comma separate words.
  EXPECT_THAT(collect_words("Ünïcode ½ x²,ok"), ElementsAre("Ünïcode", "½", "x²", "ok"));
  EXPECT_THAT(significant_words("Please mark the Milk as done, and call Bob"), ElementsAre("milk", "call", "bob"));
  const std::vector<std::string> texts{"Buy milk", "the list", "Call Bob"};
  // "the list" yields no words but still uses up position 1, so "call" and "bob" carry 2.
  EXPECT_THAT(indexed_significant_words(texts),
              ElementsAre(std::pair{std::string{"buy"}, 0u}, std::pair{std::string{"milk"}, 0u},
                          std::pair{std::string{"call"}, 2u}, std::pair{std::string{"bob"}, 2u}));
  EXPECT_EQ(trim_punctuation("“(Call mum!)”"), "Call mum");
  EXPECT_EQ(trim_punctuation("?!."), "");
  EXPECT_THAT(refine_words("Mum's birthday, (Friday)!"), ElementsAre("mum", "birthday", "friday"));
  EXPECT_THAT(refine_words("... ok"), ElementsAre("", "ok"));
  // Only one possessive is removed: "s's" becomes "s", not an empty word. The curly apostrophe
  // counts as well.
  EXPECT_THAT(refine_words("Bob’s s's"), ElementsAre("bob", "s"));
  EXPECT_THAT(phrase_words("Call Bob at 5pm, OK?"), ElementsAre("call", "bob", "5pm"));
  // Inner periods survive, so "p.m." becomes "p.m", while the lone "." is dropped.
  EXPECT_THAT(due_tokens("  tomorrow at 5 p.m. . "), ElementsAre("tomorrow", "at", "5", "p.m"));
}

TEST(TodoWords, ShownTitles) {
  EXPECT_EQ(sanitize_tool_text("<b>Call</b>"), "‹b>Call‹/b>");
  EXPECT_EQ(sanitize_tool_text(" a\tb\x7f "), "ab");
  // The cut to 60 characters comes before the trim: it leaves 59 x's and one space, and the space
  // then goes.
  EXPECT_EQ(sanitize_tool_text(std::string(59, 'x') + "  yyyy"), std::string(59, 'x'));
  EXPECT_EQ(sanitize_tool_text(std::string(80, 'z')), std::string(60, 'z'));
  EXPECT_EQ(sanitize_tool_text(" \n "), std::nullopt);
}

TEST(TodoWords, WordComparison) {
  EXPECT_TRUE(words_match("a", "a"));
  EXPECT_TRUE(words_match("call", "called"));
  // These share only three leading characters, one too few.
  EXPECT_FALSE(words_match("car", "cars"));
  EXPECT_FALSE(words_match("rent", "renewal"));
  // Four characters are shared, but "book" is four short of "bookings", past the limit of three.
  EXPECT_FALSE(words_match("book", "bookings"));
  EXPECT_FALSE(words_match("", "x"));
  EXPECT_TRUE(words_match("über", "überall"));
  EXPECT_TRUE(text_names_title_words("Call the bank", "I called the bank today"));
  // A title made up of stop words matches nothing, not even itself.
  EXPECT_FALSE(text_names_title_words("check the list", "check the list"));
  EXPECT_FALSE(text_names_title_words("Pay rent", "pay the renewal"));
}

TEST(TodoWords, MessageTests) {
  for (const char* yes : {"to-dos", "", "the tasks", "My TODO list!"}) EXPECT_TRUE(is_generic_list_request(yes)) << yes;
  for (const char* no : {"my to-dos", "my car tasks"}) EXPECT_FALSE(is_generic_list_request(no)) << no;
  for (const char* yes : {"AGAIN", "please retry", "could you try that once more again?"}) {
    EXPECT_TRUE(is_retry_request(yes)) << yes;
  }
  for (const char* no : {"", "can you try", "try again tomorrow"}) EXPECT_FALSE(is_retry_request(no)) << no;
}

TEST(TodoWords, MatchingTasksByName) {
  const std::vector<records::Todo> todos{todo_titled("Buy milk"), todo_titled("Buy milk and eggs"),
                                         todo_titled("Task"), todo_titled("<b>Call</b> Bob")};
  std::vector<const records::Todo*> all;
  for (const auto& t : todos) all.push_back(&t);
  EXPECT_THAT(match_todos_by_words(all, "  Buy milk "), ElementsAre(&todos[0]));
  // Stop words alone select no task, although one is titled "Task".
  EXPECT_THAT(match_todos_by_words(all, "the task"), IsEmpty());
  EXPECT_THAT(match_todos_by_words(all, "buy MILK"), ElementsAre(&todos[0]));
  EXPECT_THAT(match_todos_by_words(all, "my buy milk"), ElementsAre(&todos[0]));
  EXPECT_THAT(match_todos_by_words(all, "eggs milk"), ElementsAre(&todos[1]));
  EXPECT_THAT(match_todos_by_words(all, "bu mil"), ElementsAre(&todos[0], &todos[1]));
  EXPECT_THAT(match_todos_by_words(all, "‹b>Call‹/b> Bob"), ElementsAre(&todos[3]));
  EXPECT_THAT(match_todos_by_words(all, "walk the dog"), IsEmpty());
  // With the exact title absent, the same name now reaches the longer task, which it did not while
  // "Buy milk" was a candidate.
  const std::vector<const records::Todo*> only_long{&todos[1]};
  EXPECT_THAT(match_todos_by_words(only_long, "buy milk"), ElementsAre(&todos[1]));
}

}  // namespace
}  // namespace avno::todo
