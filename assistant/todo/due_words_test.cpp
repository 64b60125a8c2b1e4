/*
 * Checks the word parsers, date searches and instant conversion against tables of accepted and
 * refused input. Each test calls the functions directly with fixed dates, so nothing depends on
 * the current time. The conversion test does need a zone database that knows Berlin and New York.
 */
#include "assistant/todo/due_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/todo/due_test_support.h"

namespace avno::todo {
namespace {

using testing::local;
using testing::local_day;
using testing::utc_ms;

// Takes a vector by value so that the tokens outlive the span made from them; the result holds no
// views into them.
std::optional<ClockTime> clock_of(std::vector<std::string> tokens) { return parse_clock_time(tokens); }

TEST(DueWords, CountsAndDayNumbers) {
  for (const char* yes : {"a", "an", "one", "15", "fifteen", "+7", "10000", "fifty"}) {
    EXPECT_TRUE(parse_count_word(yes)) << yes;
  }
  EXPECT_EQ(parse_count_word("+7"), 7);
  EXPECT_EQ(parse_count_word("twenty"), 20);
  // The twenty-digit entry would overflow 64 bits if the digit reader did not stop at its limit.
  for (const char* no : {"0", "-3", "10001", "thirteen", "+", "-", "", "99999999999999999999", "1.5"}) {
    EXPECT_FALSE(parse_count_word(no)) << no;
  }
  EXPECT_EQ(parse_day_number("1st"), 1);
  EXPECT_EQ(parse_day_number("22nd"), 22);
  EXPECT_EQ(parse_day_number("3rd"), 3);
  EXPECT_EQ(parse_day_number("31"), 31);
  // The suffix need not suit the number.
  EXPECT_EQ(parse_day_number("2th"), 2);
  EXPECT_EQ(parse_day_number("+4"), 4);
  for (const char* no : {"32", "0th", "st", "", "x1"}) EXPECT_FALSE(parse_day_number(no)) << no;
}

TEST(DueWords, ClockTimes) {
  struct Case {
    std::vector<std::string> tokens;
    std::optional<int> seconds;
    std::size_t used;
  };
  // An empty `seconds` means the tokens are no clock time, and `used` is then not compared.
  // "midday pm" uses one token because named times are recognised before a meridiem is looked for.
  const std::vector<Case> cases = {
      {{"5pm"}, 17 * 3600, 1},           {{"5", "pm"}, 17 * 3600, 2},
      {{"5", "p.m"}, 17 * 3600, 2},      {{"5:30pm"}, 17 * 3600 + 1800, 1},
      {{"5.30pm"}, 17 * 3600 + 1800, 1}, {{"930pm"}, 21 * 3600 + 1800, 1},
      {{"1130am"}, 11 * 3600 + 1800, 1}, {{"12am"}, 0, 1},
      {{"12pm"}, 12 * 3600, 1},          {{"17:30"}, 17 * 3600 + 1800, 1},
      {{"noon"}, 43200, 1},              {{"midday", "pm"}, 43200, 1},
      {{"midnight"}, 86340, 1},          {{"13pm"}, std::nullopt, 0},
      {{"5"}, std::nullopt, 0},          {{"5.30"}, std::nullopt, 0},
      {{"24:00"}, std::nullopt, 0},      {{"5:3"}, std::nullopt, 0},
      {{"5:75"}, std::nullopt, 0},       {{"0am"}, std::nullopt, 0},
      {{"960pm"}, std::nullopt, 0},      {{"pm"}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto got = clock_of(c.tokens);
    // Stops here on a mismatch, so c.seconds is known to hold a value when it is dereferenced
    // below.
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.tokens[0];
    if (got) {
      EXPECT_EQ(got->seconds, *c.seconds) << c.tokens[0];
      EXPECT_EQ(got->tokens_used, c.used) << c.tokens[0];
    }
  }
}

TEST(DueWords, NamesAndSmallNumbers) {
  EXPECT_EQ(weekday_from_name("mon"), 0);
  EXPECT_EQ(weekday_from_name("sunday"), 6);
  // The lookup knows no plurals; callers strip the ending first, as the next check does.
  EXPECT_FALSE(weekday_from_name("fridays"));
  EXPECT_EQ(weekday_from_name(without_plural_days("fridays")), 4);
  EXPECT_EQ(without_plural_days("days"), "day");
  EXPECT_EQ(month_from_name("may"), 5u);
  EXPECT_EQ(month_from_name("december"), 12u);
  EXPECT_FALSE(month_from_name("sept"));
  EXPECT_EQ(month_or_sept("sept"), 9u);
  EXPECT_EQ(parse_small_number("2027"), 2027);
  EXPECT_EQ(parse_small_number("+027"), 27);
  EXPECT_EQ(parse_small_number("-027"), -27);
  EXPECT_FALSE(parse_small_number("202"));
  EXPECT_FALSE(parse_small_number("20x7"));
  EXPECT_EQ(foreign_tomorrow_word("  mañana. "), "tomorrow");
  EXPECT_EQ(foreign_tomorrow_word("明日"), "tomorrow");
  EXPECT_EQ(foreign_tomorrow_word("कल"), "tomorrow");
  // The foreign word must be the whole text, not just its start.
  EXPECT_FALSE(foreign_tomorrow_word("mañana por la tarde"));
}

TEST(DueWords, NextDates) {
  // 7 March 2025 is a Friday, weekday 4. At 10:00 a Friday 09:00 has passed and goes to the 14th,
  // 18:00 is still ahead and stays on the 7th, and exactly 10:00 counts as passed. Monday is three
  // days on, the 10th.
  const auto friday_ten = local(2025, 3, 7, 10, 0);
  EXPECT_EQ(next_weekday_date(friday_ten, 4, 9 * 3600, 0), local_day(2025, 3, 14));
  EXPECT_EQ(next_weekday_date(friday_ten, 4, 18 * 3600, 0), local_day(2025, 3, 7));
  EXPECT_EQ(next_weekday_date(friday_ten, 4, 10 * 3600, 0), local_day(2025, 3, 14));
  EXPECT_EQ(next_weekday_date(friday_ten, 0, 9 * 3600, 0), local_day(2025, 3, 10));

  const auto march_15 = local_day(2025, 3, 15);
  // 10 March is already over on the 15th and moves to 2026, while the 15th itself still counts.
  // The dates refused below exist in no year.
  EXPECT_EQ(time_delta_hours(3, 10, 2025, march_15), local_day(2026, 3, 10));
  EXPECT_EQ(time_delta_hours(3, 20, 2025, march_15), local_day(2025, 3, 20));
  EXPECT_EQ(time_delta_hours(3, 15, 2025, march_15), local_day(2025, 3, 15));
  EXPECT_EQ(time_delta_hours(2, 29, 2025, march_15), local_day(2028, 2, 29));
  EXPECT_FALSE(time_delta_hours(2, 30, 2025, march_15));
  EXPECT_FALSE(time_delta_hours(4, 31, 2025, march_15));
}

TEST(DueWords, MentionsDueTime) {
  // The upper-case "MAÑANA" matches only if lower_case also handles letters outside ASCII.
  for (const char* yes : {"remind me wednesdays", "call at 5", "sept", "mañana", "MAÑANA", "明日.", "pay rent EOD",
                          "see you 'tomorrow'", "in a few hours", "at 5 o'clock", "by p.m.", "x2"}) {
    EXPECT_TRUE(mentions_due_time(yes)) << yes;
  }
  // "mondayish" shows that day names match whole tokens, not prefixes.
  for (const char* no : {"remind me to call mom", "", "buy milk, eggs; bread!", "mondayish", "the task"}) {
    EXPECT_FALSE(mentions_due_time(no)) << no;
  }
}

TEST(DueWords, LocalMomentsToInstants) {
  const auto& berlin = *date::locate_zone("Europe/Berlin");
  const auto& new_york = *date::locate_zone("America/New_York");
  // Matters for the DueAfter checks alone; a DueAt is converted without it.
  const std::int64_t ref = utc_ms(2025, 3, 5, 9, 0);
  struct Case {
    const date::time_zone* zone;
    LocalDateTime moment;
    std::int64_t expected;
  };
  // The literal 1743298200000 is 01:30 UTC on 30 March, which is 03:30 at Berlin's summer offset
  // of two hours. New York changes on 9 March: before it 10:00 is 15:00 UTC, after it 09:00 is
  // 13:00 UTC, and the skipped 02:30 becomes 03:30, or 07:30 UTC.
  const std::vector<Case> cases = {
      {&berlin, local(2025, 3, 6, 17, 0), utc_ms(2025, 3, 6, 16, 0)},
      // Clocks jump from 02:00 to 03:00: 02:30 becomes 03:30 summer time.
      {&berlin, local(2025, 3, 30, 2, 30), 1743298200000},
      {&berlin, local(2025, 3, 30, 3, 30), 1743298200000},
      // Clocks go back at 03:00: 02:30 happens twice, the earlier (summer time) is taken.
      {&berlin, local(2025, 10, 26, 2, 30), utc_ms(2025, 10, 26, 0, 30)},
      {&new_york, local(2025, 3, 5, 10, 0), utc_ms(2025, 3, 5, 15, 0)},
      {&new_york, local(2025, 3, 9, 2, 30), utc_ms(2025, 3, 9, 7, 30)},
      {&new_york, local(2025, 3, 14, 9, 0), utc_ms(2025, 3, 14, 13, 0)},
      {&new_york, local(2025, 11, 2, 1, 30), utc_ms(2025, 11, 2, 5, 30)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_datetime_to_epoch_ms(DueAt{c.moment, false}, ref, *c.zone), c.expected)
        << c.zone->name() << " " << c.moment.second_of_day;
  }
  EXPECT_EQ(local_datetime_to_epoch_ms(DueAfter{7200, {}}, ref, berlin), ref + 7'200'000);
  // Multiplying by 1000 still fits here; it is adding the reference that overflows, so this
  // exercises the second overflow check.
  EXPECT_FALSE(local_datetime_to_epoch_ms(DueAfter{INT64_MAX / 1000, {}}, ref, berlin));

  // 09:00 UTC is 10:00 in Berlin in winter; the extra 250 milliseconds must come back as
  // nanoseconds.
  const auto now = local_now(utc_ms(2025, 3, 5, 9, 0) + 250, berlin);
  EXPECT_EQ(now.day, local_day(2025, 3, 5));
  EXPECT_EQ(now.second_of_day, 10 * 3600);
  EXPECT_EQ(now.nanosecond, 250'000'000);
}

}  // namespace
}  // namespace avno::todo
