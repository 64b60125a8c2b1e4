/*
 * Exercises the phrase finder with two kinds of parser: a stub that accepts a fixed set of texts,
 * which isolates span search, coverage and rejection, and the real phrase resolution at a fixed
 * moment. Most checks compare the returned text; the title checks compare its position in the
 * message, because equal phrases occur twice there.
 */
#include "assistant/todo/due_phrase_finder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "assistant/todo/due_phrase.h"
#include "assistant/todo/due_test_support.h"

namespace avno::todo {
namespace {

// A fixed present keeps the results independent of the clock of the machine running the tests.
const LocalDateTime kNow = testing::local(2025, 3, 5, 10, 0);
const DueResolution kSomeDue = DueAt{kNow, false};

// A parser that understands exactly the given texts.
DueTextParser knows(std::set<std::string> texts) {
  // The set is moved into the closure, so the parser stays valid after the arguments of `knows`
  // are gone.
  return [texts = std::move(texts)](std::string_view t) -> std::optional<DueResolution> {
    if (texts.contains(std::string{t})) return kSomeDue;
    return std::nullopt;
  };
}

// `model_recognised` switches the rule that the span must cover all of the model's words,
// independently of what the stub parser knows.
std::optional<std::string> found(std::string_view message, std::string_view due, const DueTextParser& parser,
                                 bool model_recognised = true, std::optional<std::string_view> title = std::nullopt) {
  const auto r = parse_todo_phrase(message, due, title, parser, model_recognised ? std::optional{kSomeDue} : std::nullopt);
  if (!r) return std::nullopt;
  return std::string{r->phrase};
}

// Here the coverage rule follows from whether the real resolution understands `due` itself.
std::optional<std::string> found_real(std::string_view message, std::string_view due) {
  const auto r = parse_todo_phrase(message, due, std::nullopt, kNow, resolve_due_phrase(due, kNow));
  if (!r) return std::nullopt;
  return std::string{r->phrase};
}

TEST(DuePhraseFinder, LongestUnderstoodSpanOfTheUsersWords) {
  const auto parser = knows({"5pm", "at 5pm", "tomorrow at 5pm"});
  // All three known texts contain "5pm"; the three-word one is the longest and wins.
  EXPECT_EQ(found("Remind me to call the bank tomorrow at 5pm", "5pm", parser), "tomorrow at 5pm");
  EXPECT_EQ(found_real("Remind me to call the bank tomorrow at 5pm", "5pm"), "tomorrow at 5pm");
  // The exact search fails on the capitals and the case-blind one succeeds. The result keeps the
  // user's spelling without the final stop.
  EXPECT_EQ(found_real("remind me to call the bank TOMORROW AT 5PM.", "tomorrow at 5pm"), "TOMORROW AT 5PM");
  EXPECT_EQ(found("x", "", parser), std::nullopt);
  EXPECT_EQ(found("call the bank", "friday", parser), std::nullopt);
  // Only inside a longer word: still used.
  EXPECT_EQ(found("call at 15", "5", knows({"at 15"})), "at 15");
  // Equal lengths: the earlier start wins.
  EXPECT_EQ(found("due monday noon friday", "noon", knows({"monday noon", "noon friday"})), "monday noon");
  // Nine words are never tried.
  EXPECT_EQ(found("a b c d e f g h i", "e", knows({"a b c d e f g h i", "e"})), "e");
}

TEST(DuePhraseFinder, ClausesGroupsAndCoverage) {
  const auto parser = knows({"tomorrow at 5", "tomorrow"});
  // Across a clause end no span covers every occurrence word.
  EXPECT_EQ(found("call the bank, tomorrow at 5", "bank, tomorrow", parser, true), std::nullopt);
  // The same input without a model reading: coverage is no longer required, so the second clause's
  // span stands.
  EXPECT_EQ(found("call the bank, tomorrow at 5", "bank, tomorrow", parser, false), "tomorrow at 5");
  EXPECT_EQ(found_real("Call mom and pay rent on friday", "friday"), "on friday");
  // The model's text is not understood, so no span needs to cover it: the clause's best stands.
  EXPECT_EQ(found_real("Call mom and pay rent on friday", "mom and pay rent on friday"), "on friday");
  // The stop in "p.m." must not end the clause, or no span could cover all three words.
  EXPECT_EQ(found_real("5 p.m. tomorrow", "5 p.m. tomorrow"), "5 p.m. tomorrow");
  // A line break separates clauses just as the comma does above.
  EXPECT_EQ(found("Call the bank\ntomorrow at 5", "bank\ntomorrow at 5", parser, true), std::nullopt);
}

TEST(DuePhraseFinder, WidensToNegationsRecurrencesAndThePast) {
  // Returns the phrase and whether it has a parse. The expected pairs all say false, so the
  // fallback with an empty text and true cannot match by accident.
  const auto widened = [](std::string_view message, std::string_view due) {
    const auto r = parse_todo_phrase(message, due, std::nullopt, kNow, resolve_due_phrase(due, kNow));
    EXPECT_TRUE(r.has_value()) << message;
    if (!r) return std::pair{std::string{}, true};
    return std::pair{std::string{r->phrase}, r->parse.has_value()};
  };
  // "But" ends the clause before, leaving "not tomorrow" together in the next one.
  EXPECT_EQ(widened("add milk but not tomorrow", "tomorrow"), (std::pair{std::string{"not tomorrow"}, false}));
  // "At" is no anchor, so the search steps back over "day" and "other" to reach "every".
  EXPECT_EQ(widened("water plants every other day at 5", "at 5"), (std::pair{std::string{"every other day at 5"}, false}));
  EXPECT_EQ(widened("paid rent last friday", "friday"), (std::pair{std::string{"last friday"}, false}));
  EXPECT_EQ(widened("called 2 days ago", "2 days"), (std::pair{std::string{"2 days ago"}, false}));
}

TEST(DuePhraseFinder, RejectsTimeWordsLeftOutsideThePhrase) {
  // Dropping "pst" silently would give the wrong instant, so nothing is returned.
  EXPECT_EQ(found_real("call at 5 pst", "5 pst"), std::nullopt);
  // "Time" after "on" is not taken for a zone, and "at 5" survives.
  EXPECT_EQ(found_real("be there on time at 5", "on time at 5"), "at 5");
  EXPECT_EQ(found_real("be there at 5 local time", "at 5 local time"), "at 5");
  const auto parser = knows({"at 5"});
  // "2 hours" after "for" is how long the meeting lasts; the same words after "in" would be a
  // second due time, so the next case is refused.
  EXPECT_EQ(found("meet at 5 for 2 hours", "at 5 for 2 hours", parser, false), "at 5");
  EXPECT_EQ(found("meet at 5 in 2 hours", "at 5 in 2 hours", parser, false), std::nullopt);
}

TEST(DuePhraseFinder, PicksTheClauseOfTheTitle) {
  const std::string_view message = "pay rent on friday; call mom on friday";
  // The first clause shares no word with "Call mom" and the second shares two, so the later phrase
  // wins.
  const auto r = parse_todo_phrase(message, "on friday", std::string_view{"Call mom"}, kNow,
                                   resolve_due_phrase("on friday", kNow));
  ASSERT_TRUE(r.has_value());
  // The pointer difference is the byte offset: "pay rent on friday; " takes 20 bytes and "call mom
  // " 9, which makes 29.
  EXPECT_EQ(r->phrase.data() - message.data(), 29);
  const auto first = parse_todo_phrase(message, "on friday", std::string_view{"Pay rent"}, kNow,
                                       resolve_due_phrase("on friday", kNow));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->phrase.data() - message.data(), 9);
  // Title words of one or two letters never score: the first stays.
  const auto short_words = parse_todo_phrase(message, "on friday", std::string_view{"Ca mo"}, kNow,
                                             resolve_due_phrase("on friday", kNow));
  ASSERT_TRUE(short_words.has_value());
  EXPECT_EQ(short_words->phrase.data() - message.data(), 9);
}

TEST(DuePhraseFinder, TimeZoneWords) {
  for (const char* yes : {"utc+2", "gmt", "america/new_york", "etc/gmt+5", "pst", "time", "time-zone"}) {
    EXPECT_TRUE(is_time_zone_word(yes)) << yes;
  }
  // In order: an empty segment, an unknown region, a region without a slash, a prefix that is too
  // short, and an empty middle segment.
  for (const char* no : {"us/", "mars/base", "europe", "ut", "america//x"}) EXPECT_FALSE(is_time_zone_word(no)) << no;
}

}  // namespace
}  // namespace avno::todo
