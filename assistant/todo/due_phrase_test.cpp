/*
 * Checks the resolution of whole due phrases in two stages. Tables of phrases are first compared
 * with expected local moments or durations at fixed present times, including phrases that must be
 * refused. A second set turns the resolved value into an instant in a named zone, around ordinary
 * days and clock changes.
 */
#include "assistant/todo/due_phrase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/todo/due_test_support.h"

namespace avno::todo {
namespace {

using testing::local;
using testing::utc_ms;

// What a phrase should resolve to: a local moment (At), a duration (After) or nothing.
struct Expect {
  // `None` comes first and is the default, so a value-initialised `Expect` means that the phrase
  // is refused.
  enum Kind { None, At, After } kind = None;
  LocalDateTime moment{};
  // True where the phrase names a day but no time, so that the hour was filled in: "tomorrow" sets
  // it, "tomorrow at 5" does not.
  bool default_time = false;
  std::int64_t seconds = 0;
};

Expect at(LocalDateTime moment, bool default_time = false) { return {Expect::At, moment, default_time, 0}; }
// A duration carries its length in seconds and also the local moment it leads to, and both are
// compared.
Expect after(std::int64_t seconds, LocalDateTime moment) { return {Expect::After, moment, false, seconds}; }
const Expect none{};

// Returns void because the ASSERT macros leave the function with a plain return. A failed phrase
// therefore ends its own check while the calling loop goes on.
void check(std::string_view phrase, const LocalDateTime& now, const Expect& want) {
  // Adds the phrase to failure messages, since the cases of a table share the same assertion
  // lines.
  SCOPED_TRACE(std::string{phrase});
  const auto got = resolve_due_phrase(phrase, now);
  switch (want.kind) {
    case Expect::None:
      EXPECT_FALSE(got.has_value());
      return;
    case Expect::At: {
      ASSERT_TRUE(got.has_value());
      // Fails if the phrase came back as a duration, even one that leads to the same moment.
      const auto* due = std::get_if<DueAt>(&*got);
      ASSERT_NE(due, nullptr);
      EXPECT_EQ(due->moment.day, want.moment.day);
      EXPECT_EQ(due->moment.second_of_day, want.moment.second_of_day);
      EXPECT_EQ(due->default_time, want.default_time);
      return;
    }
    case Expect::After: {
      ASSERT_TRUE(got.has_value());
      const auto* due = std::get_if<DueAfter>(&*got);
      ASSERT_NE(due, nullptr);
      EXPECT_EQ(due->seconds, want.seconds);
      EXPECT_EQ(due->moment, want.moment);
      return;
    }
  }
}

// Wednesday 5 March 2025, 10:00.
const LocalDateTime kWednesdayTen = local(2025, 3, 5, 10, 0);

// The present is Wednesday at 10:00. Expected results show that a bare 5 means 17:00 while 7 and
// 10 stay in the morning, and that "05:30" with its leading zero is taken literally. "At 10" moves
// to Thursday because 10:00 is not later than now.
TEST(DuePhrase, DaysAndTimesFromWednesdayMorning) {
  // A day without a time gets 09:00, except today, which gets 11:00, one hour from now.
  // "Wednesday" alone is a week ahead, yet "wednesday at 6pm" is still today. "Next friday" is the
  // 14th, not the 7th. "March 1" has passed and rolls to 2026. Days and weeks give calendar
  // moments, hours and minutes give durations.
  const std::vector<std::pair<const char*, Expect>> cases = {
      {"tomorrow at 5", at(local(2025, 3, 6, 17, 0))},
      {"tomorrow at 10", at(local(2025, 3, 6, 10, 0))},
      {"tomorrow at 7", at(local(2025, 3, 6, 7, 0))},
      {"at 10", at(local(2025, 3, 6, 10, 0))},
      {"tomorrow", at(local(2025, 3, 6, 9, 0), true)},
      {"today", at(local(2025, 3, 5, 11, 0), true)},
      {"Tomorrow at 5PM.", at(local(2025, 3, 6, 17, 0))},
      {"tomorrow, 17:30", at(local(2025, 3, 6, 17, 30))},
      {"tmrw 5 p.m.", at(local(2025, 3, 6, 17, 0))},
      {"5:30", at(local(2025, 3, 5, 17, 30))},
      {"9:30", at(local(2025, 3, 6, 9, 30))},
      {"05:30", at(local(2025, 3, 6, 5, 30))},
      {"friday", at(local(2025, 3, 7, 9, 0), true)},
      {"fridays", at(local(2025, 3, 7, 9, 0), true)},
      {"next friday", at(local(2025, 3, 14, 9, 0), true)},
      {"next friday morning", at(local(2025, 3, 14, 9, 0))},
      {"next week", at(local(2025, 3, 10, 9, 0), true)},
      {"wednesday", at(local(2025, 3, 12, 9, 0), true)},
      {"wednesday at 6pm", at(local(2025, 3, 5, 18, 0))},
      {"this weekend", at(local(2025, 3, 8, 9, 0), true)},
      {"day after tomorrow", at(local(2025, 3, 7, 9, 0), true)},
      {"in 3 days", at(local(2025, 3, 8, 9, 0), true)},
      {"in a week", at(local(2025, 3, 12, 9, 0), true)},
      {"a week from now", at(local(2025, 3, 12, 9, 0), true)},
      {"in two weeks", at(local(2025, 3, 19, 9, 0), true)},
      {"tonight at 9", at(local(2025, 3, 5, 21, 0))},
      {"tonight at 12", at(local(2025, 3, 5, 23, 59))},
      {"midnight", at(local(2025, 3, 5, 23, 59))},
      {"tomorrow evening at 7", at(local(2025, 3, 6, 19, 0))},
      {"evening", at(local(2025, 3, 5, 18, 0))},
      {"eod", at(local(2025, 3, 5, 17, 0))},
      {"by end of the day", at(local(2025, 3, 5, 17, 0))},
      {"close of business tomorrow", at(local(2025, 3, 6, 17, 0))},
      {"quarter past five", at(local(2025, 3, 5, 17, 15))},
      {"quarter to one", at(local(2025, 3, 5, 12, 45))},
      {"half past 5pm", at(local(2025, 3, 5, 17, 30))},
      {"quarter to 6pm", at(local(2025, 3, 5, 17, 45))},
      {"at noon", at(local(2025, 3, 5, 12, 0))},
      {"mañana", at(local(2025, 3, 6, 9, 0), true)},
      {"MAÑANA", at(local(2025, 3, 6, 9, 0), true)},
      {"march 8", at(local(2025, 3, 8, 9, 0), true)},
      {"8 march", at(local(2025, 3, 8, 9, 0), true)},
      {"8th of march", at(local(2025, 3, 8, 9, 0), true)},
      {"by 8 march", at(local(2025, 3, 8, 9, 0), true)},
      {"on the 8th of march at 3pm", at(local(2025, 3, 8, 15, 0))},
      {"march 5", at(local(2025, 3, 5, 11, 0), true)},
      {"march 5 2027", at(local(2027, 3, 5, 9, 0), true)},
      {"march 1", at(local(2026, 3, 1, 9, 0), true)},
      {"sept 3", at(local(2025, 9, 3, 9, 0), true)},
      {"2026-03-05", at(local(2026, 3, 5, 9, 0), true)},
      {"2025-03-05", at(local(2025, 3, 5, 11, 0), true)},
      {"in 2 hours", after(7200, local(2025, 3, 5, 12, 0))},
      {"2 hours from now", after(7200, local(2025, 3, 5, 12, 0))},
      {"half an hour", after(1800, local(2025, 3, 5, 10, 30))},
      {"in 45 mins", after(2700, local(2025, 3, 5, 10, 45))},
  };
  for (const auto& [phrase, want] : cases) check(phrase, kWednesdayTen, want);
}

TEST(DuePhrase, RefusesWhatItCannotReadOrThatIsGivenTwice) {
  // The causes differ: a part given twice ("at 5 at 6"), a date that does not exist
  // ("2026-02-30"), a day already past ("2025-03-04"), an unknown word ("tomorrow please"), or too
  // little to go on ("5", "march"). "Tonight at 12:30" is refused although "tonight at 12" is
  // accepted as 23:59.
  for (const char* phrase : {"tonight at 3", "in 2 hours tomorrow", "a week", "quarter to 12am", "march",
                             "2026-02-30", "tomorrow today", "at 5 at 6", "5pm 6pm", "please", "tomorrow please",
                             "", "next", "in 2 months", "yesterday", "tonight at 12:30", "at 13", "5",
                             "2025-03-04", "tomorrow tonight", "in 2 hours 5 minutes"}) {
    check(phrase, kWednesdayTen, none);
  }
}

TEST(DuePhrase, PartsOfDayDependOnTheHour) {
  // The evening is over by 23:00, so the phrase means 18:00 on the next day.
  check("this evening", local(2025, 3, 5, 23, 0), at(local(2025, 3, 6, 18, 0)));
  // While the part of day is running, the result is one hour from now: 19:30 becomes 20:30.
  check("this evening", local(2025, 3, 5, 19, 30), at(local(2025, 3, 5, 20, 30)));
  check("morning", local(2025, 3, 5, 11, 0), at(local(2025, 3, 5, 12, 0)));
  // Half an hour past noon the morning is gone, and the next day's 09:00 applies.
  check("morning", local(2025, 3, 5, 12, 30), at(local(2025, 3, 6, 9, 0)));
  // One hour on would be 00:30 tomorrow, so the moment is held at 23:59 of the same day.
  check("tonight", local(2025, 3, 5, 23, 30), at(local(2025, 3, 5, 23, 59)));
  // The same limit holds for "today", but its time counts as filled in, unlike that of "tonight".
  check("today", local(2025, 3, 5, 23, 30), at(local(2025, 3, 5, 23, 59), true));
  // At 23:59:30 even the last minute of the day has begun, which leaves no later moment to offer.
  check("today", local(2025, 3, 5, 23, 59, 30), none);
}

// The same phrases give different instants in Berlin and New York; some cross a clock change.
TEST(DuePhrase, InstantsInNamedZones) {
  // `now_ms` is an instant in UTC milliseconds; the zone decides which local day and hour the
  // phrase starts from.
  struct Case {
    const char* zone;
    std::int64_t now_ms;
    const char* phrase;
    std::int64_t expected;
  };
  // Both Wednesday instants are 10:00 local time, so the same phrase resolves to the same wall
  // clock and the instants differ by the six hours between the zones.
  const std::int64_t berlin_wed = utc_ms(2025, 3, 5, 9, 0);     // Wed 10:00 CET
  const std::int64_t new_york_wed = utc_ms(2025, 3, 5, 15, 0);  // Wed 10:00 EST
  const std::int64_t new_york_sat = utc_ms(2025, 3, 9, 3, 0);   // Sat 22:00 EST, clocks go forward at 02:00
  const std::int64_t berlin_spring = utc_ms(2025, 3, 29, 21, 0);  // Sat 22:00 CET
  const std::int64_t berlin_autumn = utc_ms(2025, 10, 25, 20, 0); // Sat 22:00 CEST, clocks go back at 03:00
  // In New York 02:30 on 9 March is skipped; the expected 07:30 UTC is 03:30 on the new clock. In
  // Berlin 02:30 on 26 October occurs twice, and 00:30 UTC is the first. "In 5 hours" adds real
  // elapsed time, 03:00 to 08:00 UTC, whatever the clocks do.
  const std::vector<Case> cases = {
      {"Europe/Berlin", berlin_wed, "tomorrow at 5", utc_ms(2025, 3, 6, 16, 0)},
      {"Europe/Berlin", berlin_wed, "next friday", utc_ms(2025, 3, 14, 8, 0)},
      {"Europe/Berlin", berlin_wed, "in 2 hours", berlin_wed + 7'200'000},
      {"Europe/Berlin", berlin_wed, "march 31", utc_ms(2025, 3, 31, 7, 0)},
      {"America/New_York", new_york_wed, "tomorrow at 5", utc_ms(2025, 3, 6, 22, 0)},
      {"America/New_York", new_york_wed, "next friday", utc_ms(2025, 3, 14, 13, 0)},
      {"America/New_York", new_york_wed, "in 2 hours", new_york_wed + 7'200'000},
      {"America/New_York", new_york_sat, "tomorrow at 2:30am", utc_ms(2025, 3, 9, 7, 30)},
      {"America/New_York", new_york_sat, "tomorrow", utc_ms(2025, 3, 9, 13, 0)},
      {"America/New_York", new_york_sat, "in 5 hours", utc_ms(2025, 3, 9, 8, 0)},
      {"America/New_York", new_york_sat, "tonight at 11", utc_ms(2025, 3, 9, 4, 0)},
      {"Europe/Berlin", berlin_spring, "tomorrow at 2:30am", 1743298200000},
      {"Europe/Berlin", berlin_spring, "tomorrow at 9", utc_ms(2025, 3, 30, 7, 0)},
      {"Europe/Berlin", berlin_autumn, "tomorrow at 2:30am", utc_ms(2025, 10, 26, 0, 30)},
      {"Europe/Berlin", berlin_autumn, "tomorrow at 5", utc_ms(2025, 10, 26, 16, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.zone} + " " + c.phrase);
    // The lookup throws for a name missing from the time zone database, so the test depends on
    // that database being available.
    const auto& zone = *date::locate_zone(c.zone);
    const auto resolved = resolve_due_phrase(c.phrase, local_now(c.now_ms, zone));
    // This stands in the test body itself, so an unresolved phrase ends the remaining cases too.
    ASSERT_TRUE(resolved.has_value());
    // The present instant is passed along with the resolved value; for "in 2 hours" the expected
    // result is exactly that instant plus 7,200,000 ms.
    EXPECT_EQ(local_datetime_to_epoch_ms(*resolved, c.now_ms, zone), c.expected);
  }
}

}  // namespace
}  // namespace avno::todo
