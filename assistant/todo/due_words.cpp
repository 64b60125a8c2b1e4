/*
 * Turns the words of a due phrase into counts, clock times and dates, and turns a resolved due
 * moment into epoch milliseconds. The number parsers share a bounded digit reader and the name
 * lookups scan constant tables; both answer with an empty optional when a token does not fit. Date
 * arithmetic works on local days and seconds of the day. The zone matters at two points: local_now
 * goes from an instant to wall time, and local_datetime_to_epoch_ms goes back. mentions_due_time
 * is a looser test that reuses the name lookups but resolves nothing.
 */
#include "assistant/todo/due_words.h"

#include <algorithm>
#include <array>
#include <limits>

#include "assistant/todo/todo_text.h"

namespace avno::todo {
namespace {

using namespace std::chrono;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits only; none when empty or beyond `limit` (so long runs cannot overflow).
std::optional<std::int64_t> digits_value(std::string_view s, std::int64_t limit) {
  if (!all_digits(s)) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    v = v * 10 + (c - '0');
    // Checked after each digit, so v stays below ten times the limit plus ten. Leading zeros do no
    // harm: "007" gives 7.
    if (v > limit) return std::nullopt;
  }
  return v;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_meridiem_token(std::string_view t) { return t == "am" || t == "pm" || t == "a.m" || t == "p.m"; }

// Between twelve and fifty the table holds just fifteen and the round tens, so "thirteen" is not a
// count.
constexpr std::array<std::pair<std::string_view, int>, 21> kCountWords{{
    {"a", 1},      {"an", 1},      {"one", 1},    {"two", 2},      {"three", 3},   {"four", 4},
    {"five", 5},   {"six", 6},     {"seven", 7},  {"eight", 8},    {"nine", 9},    {"ten", 10},
    {"eleven", 11}, {"twelve", 12}, {"fifteen", 15}, {"twenty", 20}, {"thirty", 30}, {"forty", 40},
    {"fifty", 50}, {"", 0},         {"", 0},
}};

// The position is the result of weekday_from_name and must agree with weekday_number, so the order
// matters.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kWeekdays{{
    {"mon", "monday"}, {"tue", "tuesday"}, {"wed", "wednesday"}, {"thu", "thursday"},
    {"fri", "friday"}, {"sat", "saturday"}, {"sun", "sunday"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kMonths{{
    {"jan", "january"}, {"feb", "february"}, {"mar", "march"},     {"apr", "april"},
    {"may", "may"},     {"jun", "june"},     {"jul", "july"},      {"aug", "august"},
    {"sep", "september"}, {"oct", "october"}, {"nov", "november"}, {"dec", "december"},
}};

// Compared with whole tokens after outer quotes and periods are stripped, which is why "a.m" has
// no final period. Day and month names are looked up separately.
constexpr std::array<std::string_view, 41> kTimeWords{
    "someday", "sometime", "soon",  "later",   "asap",     "eventually", "today",  "tonight",
    "tomorrow", "tmrw",    "yesterday", "morning", "afternoon", "evening", "night", "noon",
    "midday",  "midnight", "week",  "weekend", "weeks",    "hour",       "hours",  "hr",
    "minute",  "minutes",  "min",   "mins",    "day",      "days",       "month",  "months",
    "year",    "eod",      "cob",   "am",      "pm",       "a.m",        "p.m",    "o'clock",
    "oclock",
};

}  // namespace

int weekday_number(date::local_days day) {
  // The ISO encoding runs from Monday = 1 to Sunday = 7.
  return static_cast<int>(date::weekday{day}.iso_encoding()) - 1;
}

LocalDateTime add_seconds(const LocalDateTime& local, std::int64_t seconds) {
  const std::int64_t total = local.second_of_day + seconds;
  std::int64_t days = total / 86400;
  std::int64_t rest = total % 86400;
  // Division truncates toward zero, so a negative total leaves a negative rest and needs a
  // borrowed day. From 01:00, -7200 seconds gives total -3600, days 0 and rest -3600, which
  // becomes 82800 (23:00) on the day before.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  return {local.day + date::days{days}, static_cast<std::int32_t>(rest), local.nanosecond};
}

LocalDateTime local_now(std::int64_t epoch_ms, const date::time_zone& zone) {
  // Milliseconds, not nanoseconds: a due centuries away must not overflow the count.
  const date::sys_time<milliseconds> instant{milliseconds{epoch_ms}};
  const auto local = zone.to_local(instant);
  // Rounding down, not toward zero, keeps the time within the day non-negative for moments before
  // 1970 too.
  const auto day = date::floor<date::days>(local);
  const auto within = local - day;
  const auto secs = duration_cast<seconds>(within);
  return {day, static_cast<std::int32_t>(secs.count()), static_cast<std::int32_t>((within - secs).count() * 1000000)};
}

std::optional<int> parse_count_word(std::string_view token) {
  for (const auto& [word, value] : kCountWords) {
    if (!word.empty() && word == token) return value;
  }
  std::string_view digits = token;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  const auto v = digits_value(digits, 1'000'000);
  // A minus sign is accepted by the scan above just to be refused here, as are 0 and anything over
  // 10000.
  if (!v || negative || *v < 1 || *v > 10000) return std::nullopt;
  return static_cast<int>(*v);
}

std::optional<int> parse_day_number(std::string_view token) {
  std::string_view rest = token;
  // The suffix is not matched against the number, so "2th" reads as 2. A bare "st" is stripped to
  // nothing and then fails in digits_value.
  if (rest.size() > 1 && (ends_with(rest, "st") || ends_with(rest, "nd") || ends_with(rest, "rd") ||
                          ends_with(rest, "th"))) {
    rest.remove_suffix(2);
  }
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  const auto v = digits_value(rest, 1000);
  if (!v || *v < 1 || *v > 31) return std::nullopt;
  return static_cast<int>(*v);
}

// Finds the meridiem first, then reads hours and minutes by the token's shape, then maps to 24
// hours. "930pm" splits into 9 and 30 and gives 21:30, or 77400 seconds. tokens_used is 2 when the
// meridiem is a token of its own.
std::optional<ClockTime> parse_clock_time(std::span<const std::string> tokens) {
  if (tokens.empty()) return std::nullopt;
  std::string_view token = tokens[0];
  if (token == "noon" || token == "midday") return ClockTime{kNoonSeconds, 1};
  if (token == "midnight") return ClockTime{kMidnightSeconds, 1};

  std::optional<char> meridiem;  // 'a' or 'p'
  std::size_t used = 1;
  // The length test leaves a bare "pm" whole; it then fails as a number.
  if (token.size() > 2 && (ends_with(token, "am") || ends_with(token, "pm"))) {
    meridiem = token[token.size() - 2];
    token.remove_suffix(2);
  } else if (tokens.size() > 1 && is_meridiem_token(tokens[1])) {
    meridiem = tokens[1][0];
    used = 2;
  }

  std::optional<std::int64_t> hours;
  std::int64_t minutes = 0;
  bool colon = false;
  // The outcome is carried by `hours`: a malformed form leaves it empty, which ends the parse
  // below. Minutes need exactly two digits and must be under 60.
  const auto split = [&](char mark) -> bool {
    const auto at = token.find(mark);
    if (at == std::string_view::npos) return false;
    const auto h = token.substr(0, at);
    const auto m = token.substr(at + 1);
    if (h.empty() || m.size() != 2) return true;  // of that form, but malformed
    hours = digits_value(h, 1000);
    const auto mv = digits_value(m, 99);
    if (!mv || *mv >= 60) hours.reset();
    else minutes = *mv;
    return true;
  };
  if (token.find(':') != std::string_view::npos) {
    colon = true;
    split(':');
  } else if (meridiem && token.find('.') != std::string_view::npos) {
    // A period separates hours from minutes only beside a meridiem; a plain "5.30" is not a time.
    split('.');
  } else if (meridiem && (token.size() == 3 || token.size() == 4) && all_digits(token)) {
    hours = digits_value(token.substr(0, token.size() - 2), 99);
    // Two characters already known to be digits cannot exceed 99, so mv holds a value and can be
    // dereferenced.
    const auto mv = digits_value(token.substr(token.size() - 2), 99);
    if (*mv >= 60) hours.reset();
    else minutes = *mv;
  } else {
    hours = digits_value(token, 1000);
  }
  if (!hours) return std::nullopt;

  std::int64_t h = *hours;
  if (meridiem) {
    if (h < 1 || h > 12) return std::nullopt;
    // 12am is hour 0 and 12pm stays 12; other pm hours gain 12. Without a meridiem, a colon is
    // required and the hour must be below 24.
    if (*meridiem == 'a') h = h == 12 ? 0 : h;
    else h = h == 12 ? 12 : h + 12;
  } else if (!colon || h >= 24) {
    return std::nullopt;
  }
  return ClockTime{static_cast<std::int32_t>(h * 3600 + minutes * 60), used};
}

std::optional<int> weekday_from_name(std::string_view token) {
  for (std::size_t i = 0; i < kWeekdays.size(); ++i) {
    if (token == kWeekdays[i].first || token == kWeekdays[i].second) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::string_view without_plural_days(std::string_view token) {
  // Goes by the ending alone, so "days" becomes "day". The result is a view into the caller's
  // bytes and must not outlive them.
  if (token.size() >= 4 && ends_with(token, "days")) token.remove_suffix(1);
  return token;
}

std::optional<unsigned> month_from_name(std::string_view token) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (token == kMonths[i].first || token == kMonths[i].second) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

std::optional<unsigned> month_or_sept(std::string_view token) {
  if (token == "sept") return 9u;
  return month_from_name(token);
}

std::optional<std::string_view> foreign_tomorrow_word(std::string_view text) {
  std::string_view t = trim_white_space(text);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  // The returned view points at a literal, so it stays valid after `text` is gone.
  if (t == "明日" || t == "कल" || t == "mañana") return std::string_view{"tomorrow"};
  return std::nullopt;
}

date::local_days next_weekday_date(const LocalDateTime& now, int weekday, std::int32_t second_of_day,
                                   std::int32_t nanosecond) {
  // The difference lies between -6 and 6, and the second modulo makes it 0 to 6. From Friday (4)
  // to Monday (0) it is -4, which becomes 3 days ahead.
  const int ahead = ((weekday - weekday_number(now.day)) % 7 + 7) % 7;
  if (ahead != 0) return now.day + date::days{ahead};
  // Strictly later: a time equal to now counts as past and moves a week on.
  const bool later_today = std::pair{second_of_day, nanosecond} > std::pair{now.second_of_day, now.nanosecond};
  return later_today ? now.day : now.day + date::days{7};
}

std::optional<date::local_days> time_delta_hours(unsigned month, unsigned day, int current_year,
                                                 date::local_days today) {
  // Eight further years are needed because a century year without a leap day stretches the gap, as
  // from 2096 to 2104. A date such as 30 February fails ok() in each year and ends with none.
  for (int year = current_year; year <= current_year + 8; ++year) {
    const date::year_month_day ymd{date::year{year}, date::month{month}, date::day{day}};
    if (ymd.ok() && date::local_days{ymd} >= today) return date::local_days{ymd};
  }
  return std::nullopt;
}

std::optional<int> parse_small_number(std::string_view token) {
  // The fixed length bounds the digits, so the limits below cannot be exceeded and just a
  // non-digit is refused.
  if (token.size() != 4) return std::nullopt;
  if (token[0] == '+' || token[0] == '-') {
    const auto v = digits_value(token.substr(1), 999);
    if (!v) return std::nullopt;
    return static_cast<int>(token[0] == '-' ? -*v : *v);
  }
  const auto v = digits_value(token, 9999);
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

bool mentions_due_time(std::string_view text) {
  std::string lowered = lower_case(text);
  // Periods are left in place here, since "p.m" needs its inner one; the strip below removes outer
  // ones.
  for (char& c : lowered) {
    if (c == ',' || c == ';' || c == '!' || c == '?') c = ' ';
  }
  if (foreign_tomorrow_word(lowered)) return true;
  for (std::string_view token : split_white_space(lowered)) {
    const auto strip = [](char c) { return c == '"' || c == '\'' || c == '.'; };
    while (!token.empty() && strip(token.front())) token.remove_prefix(1);
    while (!token.empty() && strip(token.back())) token.remove_suffix(1);
    if (token.empty()) continue;
    // One digit anywhere is enough, even in "x2".
    if (std::any_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    if (weekday_from_name(without_plural_days(token)) || month_or_sept(token)) return true;
    if (std::find(kTimeWords.begin(), kTimeWords.end(), token) != kTimeWords.end()) return true;
  }
  return false;
}

std::optional<std::int64_t> local_datetime_to_epoch_ms(const DueResolution& resolution,
                                                       std::int64_t reference_ms,
                                                       const date::time_zone& zone) {
  // Counted from the reference instant, ignoring the local moment, so 7200 seconds stays two real
  // hours across a clock change.
  if (const auto* after = std::get_if<DueAfter>(&resolution)) {
    std::int64_t ms = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(after->seconds, std::int64_t{1000}, &ms) ||
        __builtin_add_overflow(reference_ms, ms, &sum)) {
      return std::nullopt;
    }
    return sum;
  }
  LocalDateTime local = std::get<DueAt>(resolution).moment;
  // The second attempt tries the wall time an hour later, for example 03:30 for a skipped 02:30.
  // If that is skipped as well, the result is none.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const date::local_seconds wall = local.day + seconds{local.second_of_day};
    const auto info = zone.get_info(wall);
    if (info.result != date::local_info::nonexistent) {
      // For a time that occurs twice, `first` is the earlier instant.
      const auto instant = date::sys_seconds{wall.time_since_epoch()} - info.first.offset;
      const auto ms = duration_cast<milliseconds>(instant.time_since_epoch()).count();
      return ms + local.nanosecond / 1'000'000;
    }
    local = add_seconds(local, 3600);
  }
  return std::nullopt;
}

}  // namespace avno::todo
