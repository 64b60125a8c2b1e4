/*
 * Resolves a short phrase about when something is due into a moment or a duration counted from
 * now. The phrase is lowercased and split into tokens, which Reader walks from left to right: step
 * applies the first rule that fits and stores what it learned in a slot. Once the tokens are used
 * up, finish combines the slots into a result. A token no rule accepts, or a second value for a
 * date, clock, exact time or duration, leaves the phrase without a result.
 */
#include "assistant/todo/due_phrase.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "assistant/todo/todo_text.h"

namespace avno::todo {
namespace {

// 17:00, as 17 * 3600.
constexpr std::int32_t kEndOfDaySeconds = 61200;

struct DayOffset {
  int days;
};
// Counted from the start of the week: "next week" is stored as 0 and "weekend" as 5.
struct Weekday {
  int number;
};
struct MonthDay {
  unsigned month;
  unsigned day;
};
// Holds the numbers as read; finish checks that such a day exists.
struct FullDate {
  int year;
  unsigned month;
  unsigned day;
};
using DateSlot = std::variant<DayOffset, Weekday, MonthDay, FullDate>;

// A clock hour (1 to 12, morning or afternoon not yet known) and minute, kept as hour * 60 + minute.
int clock_hour(int hour, int minute) { return hour * 60 + minute; }

// These add nothing to the result, but they stay in the token list because rule 6 and
// counted_days_apply look back at them.
constexpr std::array<std::string_view, 16> kFillers{
    "at", "on", "by", "of", "the", "due", "for", "this", "till", "about", "until", "around",
    "before", "coming", "oclock", "o'clock",
};

bool is_filler(std::string_view t) { return std::find(kFillers.begin(), kFillers.end(), t) != kFillers.end(); }

// The hour is both the default time for that part of the day and its identity in finish, where 18
// or more means evening or later.
std::optional<int> part_of_day(std::string_view t) {
  if (t == "morning") return 9;
  if (t == "afternoon") return 15;
  if (t == "evening") return 18;
  if (t == "night") return 21;
  return std::nullopt;
}

// The hour at which a part of the day is over for today, used when the phrase names nothing else.
// The default covers night, which runs to midnight.
int cut_off_hour(int part) {
  switch (part) {
    case 9: return 12;
    case 15: return 18;
    case 18: return 22;
    default: return 24;
  }
}

bool phrase_all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs digits only, and few of them: there is no overflow check, and the callers pass at most
// four.
int small_value(std::string_view digits) {
  int v = 0;
  for (const char c : digits) v = v * 10 + (c - '0');
  return v;
}

// "%Y-%m-%d": a year of up to four digits, month and day of one or two.
std::optional<FullDate> parse_iso_date(std::string_view t) {
  const auto a = t.find('-');
  if (a == std::string_view::npos) return std::nullopt;
  const auto b = t.find('-', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const auto y = t.substr(0, a);
  const auto m = t.substr(a + 1, b - a - 1);
  const auto d = t.substr(b + 1);
  if (!phrase_all_digits(y) || y.size() > 4 || !phrase_all_digits(m) || m.size() > 2 || !phrase_all_digits(d) || d.size() > 2) {
    return std::nullopt;
  }
  return FullDate{small_value(y), static_cast<unsigned>(small_value(m)), static_cast<unsigned>(small_value(d))};
}

// The moment one hour after now, held to today 23:59:00 at the latest.
LocalDateTime hour_after_capped(const LocalDateTime& now) {
  // At 23:30 the sum falls on tomorrow, so 23:59 is used. From 23:59 on, that cap is no longer
  // ahead of now and strictly_after turns it down.
  const LocalDateTime later = add_seconds(now, 3600);
  const LocalDateTime cap{now.day, kMidnightSeconds, 0};
  return later > cap ? cap : later;
}

// Serves one phrase: the slots start empty, step fills them and finish only reads them. The tokens
// are kept whole because rules look both ahead and back.
class Reader {
 public:
  explicit Reader(std::vector<std::string> tokens) : t_(std::move(tokens)) {}

  std::optional<DueResolution> run(const LocalDateTime& now) {
    std::size_t i = 0;
    while (i < t_.size()) {
      const auto used = step(i);
      if (!used) return std::nullopt;
      i += *used;
    }
    return finish(now);
  }

 private:
  // Past the end this gives an empty view, which equals no keyword, so rules can look ahead
  // without checking bounds.
  std::string_view at(std::size_t i) const { return i < t_.size() ? std::string_view{t_[i]} : std::string_view{}; }
  bool has(std::size_t i) const { return i < t_.size(); }

  template <class T>
  static bool set_once(std::optional<T>& slot, T value) {
    // A repeat is refused even when the values agree, so "today today" has no result.
    if (slot) return false;
    slot = value;
    return true;
  }

  bool set_clock(int value) {
    // Any given clock time is at least 60 (one o'clock), so -1 cannot be mistaken for one.
    if (clock_ >= 0) return false;
    clock_ = value;
    return true;
  }

  // How many tokens the rule for token `i` consumed, or none when the phrase has no result.
  std::optional<std::size_t> step(std::size_t i) {
    const std::string_view tok = at(i);
    const std::string_view f1 = at(i + 1);
    const std::string_view f2 = at(i + 2);
    // Turns a refused slot into "no result" and an accepted one into the number of tokens used.
    const auto fail = [](bool ok, std::size_t used) -> std::optional<std::size_t> {
      if (!ok) return std::nullopt;
      return used;
    };

    // Rule 1: quarter to / past, half past.
    if ((tok == "quarter" && (f1 == "to" || f1 == "past")) || (tok == "half" && f1 == "past")) {
      const int offset = tok == "quarter" ? 15 : 30;
      const bool past = f1 == "past";
      const auto clock = parse_clock_time(std::span{t_}.subspan(std::min(i + 2, t_.size())));
      if (clock) {
        const int h = clock->seconds / 3600;
        // Only whole hours can be shifted: "quarter to 5 pm" becomes 16:45. "Quarter to" also
        // needs an hour of at least 1, as the hour before 0 lies on the previous day.
        if (clock->seconds % 3600 == 0 && (past || h >= 1)) {
          const std::int32_t exact = past ? h * 3600 + offset * 60 : (h - 1) * 3600 + 45 * 60;
          return fail(set_once(exact_, exact), 2 + clock->tokens_used);
        }
      } else if (const auto count = parse_count_word(f2); count && *count <= 12 && has(i + 2)) {
        // Morning or afternoon is still open here. "Quarter to five" is kept as 4:45, which is
        // 285, and "quarter to one" wraps round to 12:45.
        const int hour = past ? clock_hour(*count, offset) : (*count == 1 ? clock_hour(12, 45) : clock_hour(*count - 1, 45));
        return fail(set_clock(hour), 3);
      }
    }

    // Rule 2: end of the working day.
    if (tok == "eod" || tok == "cob") return fail(set_once(exact_, kEndOfDaySeconds), 1);
    if (tok == "end" && f1 == "of" && f2 == "day") return fail(set_once(exact_, kEndOfDaySeconds), 3);
    if (tok == "close" && f1 == "of" && f2 == "business") return fail(set_once(exact_, kEndOfDaySeconds), 3);
    if (tok == "end" && f1 == "of" && f2 == "the" && at(i + 3) == "day") {
      return fail(set_once(exact_, kEndOfDaySeconds), 4);
    }

    // Rule 3: counts with units.
    {
      std::optional<int> count;
      bool half = false;
      std::size_t unit_at = i + 1;
      if (tok == "half" && (f1 == "a" || f1 == "an")) {
        // This value only lets the unit check below run; the half flag is what selects 1800
        // seconds.
        count = 30;
        half = true;
        unit_at = i + 2;
      } else {
        count = parse_count_word(tok);
      }
      if (count && has(unit_at)) {
        std::string_view unit = at(unit_at);
        // Accepts plurals: "hours" and "hour" are the same unit.
        if (unit.ends_with('s')) unit.remove_suffix(1);
        std::optional<std::int64_t> duration;
        if (unit == "hour" || (unit == "hr" && !half)) duration = half ? 1800 : std::int64_t{*count} * 3600;
        else if ((unit == "minute" || unit == "min") && !half) duration = std::int64_t{*count} * 60;
        if (duration) {
          // "2 hours from now" uses four tokens: the count, the unit, and the two optional words.
          std::size_t used = unit_at - i + 1;
          if (at(i + used) == "from") ++used;
          if (at(i + used) == "now") ++used;
          return fail(set_once(duration_, *duration), used);
        }
        if ((unit == "day" || unit == "week") && !half && counted_days_apply(i, tok, unit_at)) {
          // Days and weeks go into the date slot, not the duration, so a time may go with them:
          // "in 2 weeks at 5 pm" is day offset 14 plus 17:00.
          const int days = unit == "day" ? *count : 7 * *count;
          return fail(set_once(date_, DateSlot{DayOffset{days}}), unit_at - i + 1);
        }
      }
    }

    // Rule 4: an ambiguous colon time ("5:30": morning or afternoon not known).
    if (!(f1 == "am" || f1 == "pm" || f1 == "a.m" || f1 == "p.m")) {
      const auto colon = tok.find(':');
      if (colon != std::string_view::npos) {
        const auto h = tok.substr(0, colon);
        const auto m = tok.substr(colon + 1);
        // "05:30" and "13:30" are not ambiguous in this sense and go on to rule 5. The digit check
        // comes first because front() needs a non-empty text.
        if (phrase_all_digits(h) && h.size() <= 2 && h.front() != '0' && phrase_all_digits(m) && m.size() == 2) {
          const int hv = small_value(h);
          const int mv = small_value(m);
          if (hv >= 1 && hv <= 12 && mv < 60) return fail(set_clock(clock_hour(hv, mv)), 1);
        }
      }
    }

    // Rule 5: a clock time.
    if (const auto clock = parse_clock_time(std::span{t_}.subspan(i))) {
      return fail(set_once(exact_, clock->seconds), clock->tokens_used);
    }

    // Rule 6: a bare hour after a marker word.
    if (i > 0 && phrase_all_digits(tok) && tok.size() <= 2) {
      const std::string_view prev = at(i - 1);
      const int n = small_value(tok);
      const bool marker = prev == "at" || prev == "around" || prev == "by" || prev == "before" || prev == "about";
      // In "by 5 may" the 5 is left for the month. In "by 5 may 9" the month has its own day after
      // it, so the 5 is an hour.
      const bool names_day = (month_or_sept(f1) && !parse_day_number(f2)) || (f1 == "of" && month_or_sept(f2));
      if (n >= 1 && n <= 12 && marker && !names_day) return fail(set_clock(clock_hour(n, 0)), 1);
    }

    // Rule 7: fixed words.
    if (tok == "in" || tok == "now" || tok == "from") return 1;
    // Taken as one unit, since "tomorrow" read alone would store an offset of 1.
    if (tok == "day" && f1 == "after" && f2 == "tomorrow") return fail(set_once(date_, DateSlot{DayOffset{2}}), 3);
    if (tok == "today") return fail(set_once(date_, DateSlot{DayOffset{0}}), 1);
    if (tok == "tomorrow" || tok == "tmrw") return fail(set_once(date_, DateSlot{DayOffset{1}}), 1);
    if (tok == "tonight") {
      // "Tonight" fills the date and the part of day together: alone it means 20:00, and "tonight
      // at 9" becomes 21:00.
      part_ = 20;
      return fail(set_once(date_, DateSlot{DayOffset{0}}), 1);
    }
    if (tok == "next") {
      next_ = true;
      return 1;
    }
    if (tok == "week" && i > 0 && at(i - 1) == "next") return fail(set_once(date_, DateSlot{Weekday{0}}), 1);
    if (tok == "weekend") return fail(set_once(date_, DateSlot{Weekday{5}}), 1);
    if (const auto part = part_of_day(tok)) {
      // Not guarded like the other slots: a later part of day replaces an earlier one.
      part_ = *part;
      return 1;
    }

    // Rule 8: a weekday name, plural accepted.
    if (const auto weekday = weekday_from_name(without_plural_days(tok))) {
      return fail(set_once(date_, DateSlot{Weekday{*weekday}}), 1);
    }

    // Rule 9: filler words.
    if (is_filler(tok)) return 1;

    // Rule 10: an ISO date.
    if (const auto iso = parse_iso_date(tok)) return fail(set_once(date_, DateSlot{*iso}), 1);

    // Rule 11: a month name takes its day from around it.
    if (const auto month = month_or_sept(tok)) {
      // The number after the month is tried first, then the one before it, then the one before
      // "of": "march 5", "5 march", "5 of march".
      std::optional<int> day;
      std::size_t used = 1;
      if (const auto d = parse_day_number(f1); d && has(i + 1)) {
        day = d;
        used = 2;
      } else if (i >= 1 && parse_day_number(at(i - 1))) {
        day = parse_day_number(at(i - 1));
      } else if (i >= 2 && at(i - 1) == "of" && parse_day_number(at(i - 2))) {
        day = parse_day_number(at(i - 2));
      }
      if (!day) return std::nullopt;
      const std::string_view after = at(i + used);
      // In "5 march 2027" the year is consumed along with the month. Four characters that are not
      // a number stay for the next step.
      if (after.size() == 4) {
        if (const auto year = parse_small_number(after)) {
          return fail(set_once(date_, DateSlot{FullDate{*year, *month, static_cast<unsigned>(*day)}}), used + 1);
        }
      }
      return fail(set_once(date_, DateSlot{MonthDay{*month, static_cast<unsigned>(*day)}}), used);
    }

    // Rule 12: a day number before its month name (the month name takes it).
    if (parse_day_number(tok) && (month_or_sept(f1) || (f1 == "of" && month_or_sept(f2)))) return 1;

    // Rule 13: anything else.
    return std::nullopt;
  }

  // "a day" and "a week" count only after "in" or before "from" ("in a week", "a week from now").
  bool counted_days_apply(std::size_t i, std::string_view count_word, std::size_t unit_at) const {
    if (count_word != "a" && count_word != "an" && count_word != "one") return true;
    if (at(unit_at + 1) == "from") return true;
    // Skips fillers, so "in about a week" still finds its "in". The first word that is not a
    // filler decides.
    for (std::size_t k = i; k > 0; --k) {
      const std::string_view earlier = at(k - 1);
      if (is_filler(earlier)) continue;
      return earlier == "in";
    }
    return false;
  }

  std::optional<DueResolution> finish(const LocalDateTime& now) const {
    // Durations stand alone.
    if (duration_) {
      // "In 2 hours" beside a date or a clock time is contradictory and gives no result.
      if (date_ || clock_ >= 0 || exact_) return std::nullopt;
      return DueAfter{*duration_, add_seconds(now, *duration_)};
    }

    // The time of day.
    std::optional<std::int32_t> time;
    if (exact_) {
      std::int32_t e = *exact_;
      // Midnight in the evening means the end of that day, not its start, so 0 becomes 23:59. For
      // tonight or night, times before 05:00 (18000) have no result.
      if (part_ && *part_ >= 18 && e == 0) e = kMidnightSeconds;
      else if (part_ && *part_ >= 20 && e < 18000) return std::nullopt;
      time = e;
    } else if (clock_ >= 0) {
      int h = clock_ / 60;
      const int m = clock_ % 60;
      if (part_) {
        const int p = *part_;
        // "Tonight at 12" is the end of the day, while "tonight at 12:30" would already belong to
        // the next date and has no result.
        if (p >= 18 && h == 12) {
          if (m != 0) return std::nullopt;
          time = kMidnightSeconds;
        } else if (p >= 20 && h < 5) {
          return std::nullopt;
        } else if (h != 12 && p >= 12) {
          h += 12;
        }
      } else if (h < 7) {
        // With no part of day named, 1 to 6 are taken as afternoon and 7 to 12 stay as said: 5:30
        // becomes 17:30, 9:00 stays 09:00.
        h += 12;
      }
      if (!time) {
        if (h >= 24 || m >= 60) return std::nullopt;
        time = h * 3600 + m * 60;
      }
    } else if (!date_) {
      // Neither a date nor a time was found. A phrase that is empty or all fillers ends here;
      // "evening" alone gives today 18:00 if still ahead, an hour from now before 22:00, and
      // otherwise tomorrow 18:00.
      if (!part_) return std::nullopt;
      const std::int32_t start = *part_ * 3600;
      LocalDateTime moment;
      if (std::pair{now.second_of_day, now.nanosecond} < std::pair{start, 0}) moment = {now.day, start, 0};
      else if (now.second_of_day / 3600 < cut_off_hour(*part_)) moment = hour_after_capped(now);
      else moment = {now.day + date::days{1}, start, 0};
      return strictly_after(DueAt{moment, false}, now);
    }

    // The date.
    const std::int32_t day_time = time ? *time : (part_ ? *part_ * 3600 : kDefaultDueSeconds);
    date::local_days day = now.day;
    if (!date_) {
      // A time without a date means its next occurrence: "5 pm" said at 17:00 sharp or later falls
      // on tomorrow.
      day = std::pair{day_time, 0} > std::pair{now.second_of_day, now.nanosecond} ? now.day : now.day + date::days{1};
    } else if (const auto* offset = std::get_if<DayOffset>(&*date_)) {
      day = now.day + date::days{offset->days};
    } else if (const auto* weekday = std::get_if<Weekday>(&*date_)) {
      // "Next" counts from the start of the coming week: on a day numbered 2, weekday 4 is 7 - 2 +
      // 4 = 9 days ahead.
      day = next_ ? now.day + date::days{7 - weekday_number(now.day) + weekday->number}
                  : next_weekday_date(now, weekday->number, day_time, 0);
    } else if (const auto* month_day = std::get_if<MonthDay>(&*date_)) {
      const int year = static_cast<int>(date::year_month_day{now.day}.year());
      const auto found = time_delta_hours(month_day->month, month_day->day, year, now.day);
      if (!found) return std::nullopt;
      day = *found;
    } else {
      const auto& full = std::get<FullDate>(*date_);
      const date::year_month_day ymd{date::year{full.year}, date::month{full.month}, date::day{full.day}};
      // Rejects dates such as 30 February before they are turned into a day count.
      if (!ymd.ok()) return std::nullopt;
      day = date::local_days{ymd};
    }

    // The moment.
    if (time) return strictly_after(DueAt{{day, *time, 0}, false}, now);
    // The second field is true only when the phrase gave neither a time nor a part of day, so the
    // hour is the default.
    DueAt due{{day, day_time, 0}, !part_};
    // An assumed hour that has passed today moves to an hour from now. A stated time is not moved,
    // so "today 5 pm" said at 18:00 has no result.
    if (day == now.day && now.second_of_day >= day_time) due.moment = hour_after_capped(now);
    return strictly_after(due, now);
  }

  static std::optional<DueResolution> strictly_after(const DueAt& due, const LocalDateTime& now) {
    if (!(due.moment > now)) return std::nullopt;
    return due;
  }

  std::vector<std::string> t_;
  std::optional<DateSlot> date_;
  int clock_ = -1;  // hour * 60 + minute; -1 while not given
  std::optional<std::int32_t> exact_;
  std::optional<std::int64_t> duration_;
  // The starting hour of the named part of day: 9, 15, 18, 20 or 21.
  std::optional<int> part_;
  // Read only for weekday dates; beside other dates "next" changes nothing.
  bool next_ = false;
};

}  // namespace

std::optional<DueResolution> resolve_due_phrase(std::string_view phrase, const LocalDateTime& now) {
  std::string text = lower_case(phrase);
  for (char& c : text) {
    // Dots are kept at this point because "p.m." and similar need them inside.
    if (c == ',' || c == ';' || c == '!' || c == '?') c = ' ';
  }
  // A recognised foreign word replaces the whole phrase.
  if (foreign_tomorrow_word(text)) text = "tomorrow";
  std::vector<std::string> tokens;
  // Closing dots are stripped, so "p.m." arrives as "p.m", the form rule 4 compares with. A token
  // made of dots alone disappears.
  for (std::string_view token : split_white_space(text)) {
    while (!token.empty() && token.back() == '.') token.remove_suffix(1);
    if (!token.empty()) tokens.emplace_back(token);
  }
  return Reader{std::move(tokens)}.run(now);
}

}  // namespace avno::todo
