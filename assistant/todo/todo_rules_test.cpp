#include "assistant/todo/todo_rules.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace avno::todo {
namespace {

TEST(TodoTitle, IsNormalisedOrRefused) {
  struct Case {
    std::string in;
    std::string out;  // empty: refused
    TodoError::Code refusal = TodoError::Code::TitleMissing;
  };
  const std::string e_acute = "\xC3\xA9";  // é
  std::string ok200;
  // Each round adds two characters in three bytes, giving 200 characters but 300 bytes, so this
  // title passes only if the limit counts characters.
  for (int i = 0; i < 100; ++i) ok200 += "a" + e_acute;
  const std::vector<Case> cases = {
      {"  buy \t milk \n now ", "Buy milk now"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\x83y", "X y"},  // no-break, ideographic and em spaces
      {e_acute + "t" + e_acute, "\xC3\x89t" + e_acute},
      {"1 thing", "1 thing"},
      {"", ""},
      {" \t\n\xC2\xA0", ""},
      {ok200, "A" + ok200.substr(1)},
      {ok200 + "b", "", TodoError::Code::TitleTooLong},
  };
  for (const Case& c : cases) {
    auto got = validate_todo_title(c.in);
    if (c.out.empty()) {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().code, c.refusal) << c.in;
      if (c.refusal == TodoError::Code::TitleTooLong) {
        EXPECT_EQ(got.error().text(), "todo title exceeds 200 characters");
      }
    } else {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.out);
    }
  }
}

TEST(TodoTitle, TrimsQuotesAndFinalFullStops) {
  // Trailing stops and blanks may alternate, as in the row that ends as `Done`, while leading
  // stops stay. Upper-casing may lengthen a title: one sharp s becomes `SS`.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  buy   oat milk.  ", "Buy oat milk"},
      {"Pay the \"big\" bill.\"", "Pay the \"big\" bill"},
      {"\u201Ccall mum\u201D", "Call mum"},
      {"...and so on", "...and so on"},
      {"\u00DFtra\u00DFe fegen", "SStra\u00DFe fegen"},
      {" \" \u201C . \"", std::nullopt},
      {"Done. . .", "Done"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_todo_title(in), out) << in;
  EXPECT_EQ(validate_todo_title(" \" \" ").error().code, TodoError::Code::TitleMissing);
}

TEST(TodoTitle, KeepsInvalidBytesAsCharacters) {
  auto got = validate_todo_title("a\xFF  b");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "A\xFF b");
}

records::Todo todo(int created, std::optional<std::int64_t> due, std::optional<std::int64_t> done) {
  records::Todo t;
  t.title = std::to_string(created);
  t.created_at_ms = created;
  t.due_at_ms = due;
  t.completed_at_ms = done;
  return t;
}

TEST(TodoListOrder, OpenByDueThenCompletedNewestFirst) {
  // Open items come first by due time, 4 (due 5) then 3 (due 10), then the undated 0, 2 and 2b by
  // creation; completed items follow by completion times 9, 8, 7, giving 5, 6, 1.
  std::vector<records::Todo> list = {
      todo(1, std::nullopt, 7), todo(2, std::nullopt, std::nullopt), todo(3, 10, std::nullopt),
      todo(4, 5, std::nullopt), todo(5, std::nullopt, 9), todo(0, std::nullopt, std::nullopt),
      todo(6, 3, 8), todo(2, std::nullopt, std::nullopt)};
  // Ties with the other item created at 2, so only a stable sort keeps it second; the new title
  // tells them apart.
  list.back().title = "2b";
  std::stable_sort(list.begin(), list.end(), todo_list_order);
  std::vector<std::string> titles;
  for (const auto& t : list) titles.push_back(t.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"4", "3", "0", "2", "2b", "5", "6", "1"}));
}

}  // namespace
}  // namespace avno::todo
