// The word-level pieces of the due-time language: counts, days of the month, clock times,
// weekday and month names, next dates, the quick "does this mention a time" test and the
// conversion of a resolved local due time to epoch milliseconds in a time zone.
// Token functions compare bytes exactly and expect lower-case tokens without trailing periods.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <date/date.h>
#include <date/tz.h>

namespace avno::todo {

// A wall-clock moment in the user's zone: a proleptic Gregorian date, a second of the day
// (0 to 86399) and a nanosecond fraction.
struct LocalDateTime {
  date::local_days day;
  std::int32_t second_of_day = 0;
  std::int32_t nanosecond = 0;

  friend auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;
};

// A due moment in local time; `default_time` says the phrase named a day only, so 09:00 was used.
struct DueAt {
  LocalDateTime moment;
  bool default_time = false;
  friend bool operator==(const DueAt&, const DueAt&) = default;
};

// A duration counted from the reference moment ("in 2 hours") and the local moment it gives.
struct DueAfter {
  std::int64_t seconds = 0;
  LocalDateTime moment;
  friend bool operator==(const DueAfter&, const DueAfter&) = default;
};

using DueResolution = std::variant<DueAt, DueAfter>;

inline constexpr std::int32_t kNoonSeconds = 43200;
inline constexpr std::int32_t kMidnightSeconds = 86340;  // 23:59 of the same day, not 00:00
inline constexpr std::int32_t kDefaultDueSeconds = 32400;

// Monday = 0 ... Sunday = 6.
int weekday_number(date::local_days day);

// `local` moved by whole seconds (nanoseconds kept).
LocalDateTime add_seconds(const LocalDateTime& local, std::int64_t seconds);

// The local date-time of an epoch-millisecond instant in `zone`.
LocalDateTime local_now(std::int64_t epoch_ms, const date::time_zone& zone);

// "a", "an", "one" ... "fifty", or a signed decimal integer, from 1 to 10000.
std::optional<int> parse_count_word(std::string_view token);

// A day of the month from 1 to 31, with an optional ordinal suffix ("22nd", "3rd").
std::optional<int> parse_day_number(std::string_view token);

struct ClockTime {
  std::int32_t seconds = 0;
  std::size_t tokens_used = 0;
};

// A clock time at the start of `tokens` ("5pm", "5 p.m", "17:30", "930pm", "noon").
std::optional<ClockTime> parse_clock_time(std::span<const std::string> tokens);

// English weekday names and three-letter abbreviations, Monday = 0.
std::optional<int> weekday_from_name(std::string_view token);
// `token` without the plural "s" of "fridays" (at least four bytes ending in "days").
std::string_view without_plural_days(std::string_view token);
// English month names and three-letter abbreviations, January = 1; "sept" is not one of them.
std::optional<unsigned> month_from_name(std::string_view token);
// A month name or "sept".
std::optional<unsigned> month_or_sept(std::string_view token);

// "tomorrow" when the whole text is a foreign word for it ("mañana", "明日", "कल").
std::optional<std::string_view> foreign_tomorrow_word(std::string_view text);

// The next date of `weekday` from `now`: today only when the given time of day is still ahead.
date::local_days next_weekday_date(const LocalDateTime& now, int weekday, std::int32_t second_of_day,
                                   std::int32_t nanosecond);

// The first date of `month`/`day` on or after `today`, searching the current year and the 8
// following (29 February finds the next leap year).
std::optional<date::local_days> time_delta_hours(unsigned month, unsigned day, int current_year,
                                                 date::local_days today);

// A four-byte year: "2027", "+027", "-027".
std::optional<int> parse_small_number(std::string_view token);

// Whether a text talks about a time at all (digits, day and month names, time words).
bool mentions_due_time(std::string_view text);

// The due moment in epoch milliseconds. A local time that occurs twice takes the earlier
// instant; one skipped by a clock change moves one hour later. None when no instant exists or
// the sum overflows.
std::optional<std::int64_t> local_datetime_to_epoch_ms(const DueResolution& resolution,
                                                       std::int64_t reference_ms,
                                                       const date::time_zone& zone);

}  // namespace avno::todo
