/*
 * Locates the model's due text in the user's message and returns the stretch of the user's own
 * words that states the time. The message is cut into words with clause numbers, and clauses made
 * purely of time words can be tied to the one before them as a group. Where the text occurs, the
 * longest span the parser accepts is sought clause by clause, dropped if related time words stay
 * outside it, then widened over a neighbouring negation, recurrence or past marker. The span whose
 * clause shares the most words with the title wins. Results view the message, which must outlive
 * them.
 */
#include "assistant/todo/due_phrase_finder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <unicode/utf8.h>

#include "assistant/todo/due_phrase.h"
#include "assistant/todo/todo_clauses.h"
#include "assistant/todo/todo_text.h"
#include "assistant/todo/todo_words.h"

namespace avno::todo {
namespace {

// These end a clause and are left out of the word list themselves. The array sizes in this block
// are written by hand: one entry too many fails to compile, while a size set too large leaves
// empty entries that would match an empty word.
constexpr std::array<std::string_view, 6> kJoiners{"&", "and", "but", "then", "also", "plus"};
// Such words do not make a clause independent, so a clause like "at 5" can still be tied to the
// clause before it.
constexpr std::array<std::string_view, 33> kFinderFillers{
    "at",     "on",     "by",  "the",  "this",   "of",    "around", "about",  "before",  "until",   "till",
    "due",    "for",    "coming", "in", "next",  "or",    "local",  "half",   "quarter", "past",    "to",
    "second", "seconds", "sec", "secs", "few",   "couple", "several", "many", "some",    "please",  "pls"};
// One of these left outside the chosen span, yet inside the model's text, rejects the span: the
// time may be past, negated or recurring.
constexpr std::array<std::string_view, 5> kContext{"ago", "not", "last", "every", "yesterday"};
// Singular forms, because the duration check strips a final "s" before it looks a word up.
constexpr std::array<std::string_view, 11> kUnits{"hr",   "sec",   "min",   "day",    "hour",  "week",
                                                  "year", "time",  "month", "second", "minute"};
// Allowed besides numbers between "for" and its unit, as in "for a couple of hours".
constexpr std::array<std::string_view, 8> kQuantity{"of", "few", "half", "many", "some", "couple", "quarter", "several"};
// A count directly after one of these reads as a clock time, so a leftover "by 6" is a competing
// due time.
constexpr std::array<std::string_view, 5> kCountIntroducers{"at", "by", "about", "around", "before"};
// A phrase that begins with one of these is widened by the word directly before it or not at all;
// nothing is stepped over.
constexpr std::array<std::string_view, 8> kAnchors{"by", "till", "until", "today", "before", "tomorrow", "tonight", "tmrw"};
// Stepped over when looking back for "not", "every" or "last", as in "every other day at 5".
constexpr std::array<std::string_view, 4> kSkippable{"day", "week", "other", "single"};
// First segments accepted in a slashed zone name, in lower case like the words they are compared
// with.
constexpr std::array<std::string_view, 16> kRegions{"us",     "etc",    "asia",   "chile",   "africa",   "arctic",
                                                    "europe", "indian", "canada", "mexico",  "brazil",   "america",
                                                    "pacific", "atlantic", "australia", "antarctica"};
constexpr std::array<std::string_view, 30> kZoneWords{
    "est",  "edt",  "cst",  "cdt",  "mst",  "mdt",  "pst",  "pdt",     "cet",     "cest",
    "eet",  "eest", "bst",  "ist",  "jst",  "kst",  "aest", "aedt",    "acst",    "acdt",
    "awst", "nzst", "nzdt", "eastern", "pacific", "central", "mountain", "atlantic", "timezone", "time-zone"};

template <std::size_t N>
bool finder_in(const std::array<std::string_view, N>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// `text` views the message and `start` and `end` are its byte offsets, end exclusive; `lower` is
// an owned copy. Clause numbers may skip but never fall along the list, so the words of one clause
// are neighbours.
struct PhraseWord {
  std::string_view text;
  std::size_t start;
  std::size_t end;
  std::size_t clause;
  std::string lower;
};

// `i` must lie inside `s`. `length` receives the bytes consumed, at least one even for malformed
// UTF-8, so loops stepping by it always advance; the result is then negative.
UChar32 char_at(std::string_view s, std::size_t i, std::size_t& length) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  length = static_cast<std::size_t>(pos) - i;
  return c;
}

bool is_trim_char(UChar32 c) {
  switch (c) {
    case '!': case '"': case '\'': case '(': case ')': case ',': case '.': case ':': case ';': case '?':
    case 0x2018: case 0x2019: case 0x201C: case 0x201D:
      return true;
    default:
      return false;
  }
}

// Opening marks are left out, as this serves to look behind closing quotes and brackets for the
// punctuation that ends a clause.
bool is_closing(UChar32 c) { return c == '"' || c == '\'' || c == ')' || c == 0x2019 || c == 0x201D; }

// Folds A to Z only; the bytes of other characters have to match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return l(x) == l(y);
         });
}

// Accepts "1.5" and ".5" but not "0.0", ".", "1.2.3" or a signed number.
bool positive_decimal(std::string_view w) {
  bool digit = false;
  bool point = false;
  bool nonzero = false;
  for (const char c : w) {
    if (c >= '0' && c <= '9') {
      digit = true;
      nonzero = nonzero || c != '0';
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit && nonzero;
}

// A byte of the form 10xxxxxx continues a UTF-8 character, so cutting there would split it. Both
// ends of the string count as boundaries.
bool char_boundary(std::string_view s, std::size_t i) {
  return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// The character ending before byte `i`.
UChar32 char_before(std::string_view s, std::size_t i) {
  // Needs `i` above zero, since there is no character to step back over at the start.
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, pos, c);
  return c;
}

// Malformed input arrives as a negative value and must be ruled out before the cast to an unsigned
// character type.
bool space_or_trim(UChar32 c) { return c >= 0 && (is_trim_char(c) || is_white_space_char(static_cast<char32_t>(c))); }

// Walks the message token by token and raises the clause counter at line breaks, bullets, joiners
// and closing punctuation. "Call mom and pay rent" gives call and mom clause 0, pay and rent
// clause 1, and no entry for "and".
std::vector<PhraseWord> phrase_words_of(std::string_view message) {
  std::vector<PhraseWord> words;
  std::size_t clause = 0;
  std::size_t i = 0;
  while (i < message.size()) {
    std::size_t length = 1;
    if (white_space_at(message, i, length)) {
      if (message[i] == '\n') ++clause;
      i += length;
      continue;
    }
    const std::size_t start = i;
    while (i < message.size() && !white_space_at(message, i, length)) i += length;
    const std::string_view raw = message.substr(start, i - start);
    const std::string_view trimmed = trim_punctuation(raw);
    // Tokens of bare punctuation and list bullets separate clauses but are no words.
    if (trimmed.empty() || trimmed == "\u2022" || trimmed == "*" || trimmed == "-") {
      ++clause;
      continue;
    }
    std::string lower = lower_case(trimmed);
    if (finder_in(kJoiners, lower)) {
      ++clause;
      continue;
    }
    // The pointer difference is the number of bytes trimmed from the front; it relies on `trimmed`
    // being a view inside `raw`.
    const std::size_t word_start = start + static_cast<std::size_t>(trimmed.data() - raw.data());
    words.push_back({trimmed, word_start, word_start + trimmed.size(), clause, lower});
    // Does the raw token end its clause?
    std::size_t back = raw.size();
    UChar32 last = -1;
    // Steps back over closing quotes and brackets, so a token ending in a full stop and then a
    // quote still ends its clause.
    while (back > 0) {
      const UChar32 c = char_before(raw, back);
      if (!is_closing(c)) {
        last = c;
        break;
      }
      std::size_t k = back;
      U8_BACK_1(reinterpret_cast<const uint8_t*>(raw.data()), 0, k);
      back = k;
    }
    // The final stop of "a.m." and "p.m." is already trimmed in `lower`, hence "p.m" here. Without
    // this exception "5 p.m. tomorrow" would fall into two clauses.
    const bool ends = last == '!' || last == ',' || last == ':' || last == ';' || last == '?' ||
                      (last == '.' && lower != "a.m" && lower != "p.m");
    // Raised after the word was stored, so in "bank, tomorrow" the word "bank" stays in the
    // earlier clause.
    if (ends) ++clause;
  }
  return words;
}

}  // namespace

// Expects lower case. A leading "utc" or "gmt" suffices, which admits offsets such as "utc+2".
bool is_time_zone_word(std::string_view word) {
  if (word.size() >= 3 && (word.starts_with("utc") || word.starts_with("gmt"))) return true;
  if (word == "time") return true;
  // A slashed word is decided here alone: its first segment must be a known region and no segment
  // may be empty, so "etc/gmt+5" passes while "us/" and "america//x" fail.
  if (const auto slash = word.find('/'); slash != std::string_view::npos) {
    if (!finder_in(kRegions, word.substr(0, slash))) return false;
    std::size_t from = 0;
    while (true) {
      const auto to = word.find('/', from);
      const auto part = word.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
      const bool ok = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '_';
      });
      if (!ok) return false;
      if (to == std::string_view::npos) return true;
      from = to + 1;
    }
  }
  return finder_in(kZoneWords, word);
}

// Gives none when the due text is empty, does not occur, or leaves no acceptable span. A result
// without a parse is different: the phrase was found, but the parser does not take it in its
// widened form.
std::optional<FoundDuePhrase> parse_todo_phrase(std::string_view message, std::string_view due_text,
                                                std::optional<std::string_view> title,
                                                const DueTextParser& parse,
                                                const std::optional<DueResolution>& model_parse) {
  if (due_text.empty()) return std::nullopt;
  const auto words = phrase_words_of(message);
  const std::size_t n = words.size();

  const auto time_vocabulary = [&](std::size_t x) {
    const std::string& w = words[x].lower;
    if (is_time_word(w) || parse_count_word(w) || finder_in(kContext, w) || is_time_zone_word(w) || finder_in(kFinderFillers, w)) {
      return true;
    }
    // Whatever stands before "time" in the same clause counts as well, which covers a place name
    // used as a zone.
    return x + 1 < n && words[x + 1].clause == words[x].clause && ascii_iequal(words[x + 1].text, "time");
  };

  // Groups: a clause of time words alone joins the clause before it.
  std::vector<std::size_t> group(n, 0);
  for (std::size_t j = 1; j < n; ++j) {
    bool fresh = false;
    if (words[j].clause != words[j - 1].clause) {
      const auto gap = message.substr(words[j - 1].end, words[j].start - words[j - 1].end);
      // Anything but spaces and punctuation between two clauses, such as "and" or a bullet, starts
      // a new group.
      for (std::size_t i = 0, len = 1; i < gap.size() && !fresh; i += len) {
        const UChar32 c = char_at(gap, i, len);
        if (!space_or_trim(c)) fresh = true;
      }
      // One word outside the time vocabulary makes the clause a statement of its own. In "call the
      // bank, tomorrow at 5" the second clause has none and shares the first one's group.
      for (std::size_t x = j; x < n && words[x].clause == words[j].clause && !fresh; ++x) {
        if (!time_vocabulary(x)) fresh = true;
      }
    }
    group[j] = group[j - 1] + (fresh ? 1 : 0);
  }

  // Occurrences of the model's text, exact first, then case-blind.
  std::vector<std::pair<std::size_t, std::size_t>> found;
  const auto search = [&](std::string_view hay, std::string_view needle) {
    // Matches do not overlap. The needle must not be empty or the search would not advance, which
    // the early return for an empty due text prevents.
    for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) {
      found.emplace_back(at, at + needle.size());
    }
  };
  search(message, due_text);
  if (found.empty()) {
    const std::string lowered = lower_case(message);
    // Lower-casing can change the byte length of some characters; offsets found in the lowered
    // copy are used on the message only if the total lengths agree.
    if (lowered.size() == message.size()) {
      search(lowered, lower_case(due_text));
      // Equal totals can still hide shifted bytes, so matches that would cut a character in the
      // message are dropped.
      std::erase_if(found, [&](const auto& r) { return !char_boundary(message, r.first) || !char_boundary(message, r.second); });
    }
  }
  // Matches that stand as whole words take precedence. If there are none, inner matches remain in
  // use, as with "5" in "at 15".
  std::vector<std::pair<std::size_t, std::size_t>> bounded;
  for (const auto& [s, e] : found) {
    std::size_t len = 0;
    const bool before_ok = s == 0 || space_or_trim(char_before(message, s));
    const bool after_ok = e >= message.size() || space_or_trim(char_at(message, e, len));
    if (before_ok && after_ok) bounded.emplace_back(s, e);
  }
  const auto& occurrences = bounded.empty() ? found : bounded;

  const auto title_words = phrase_words(title.value_or(std::string_view{}));
  const auto text_of = [&](std::size_t k, std::size_t l) {
    return message.substr(words[k].start, words[l].end - words[k].start);
  };

  std::optional<FoundDuePhrase> chosen;
  std::size_t chosen_score = 0;
  for (const auto& [occ_start, occ_end] : occurrences) {
    std::vector<std::size_t> occ;
    for (std::size_t x = 0; x < n; ++x) {
      // Half-open overlap test: a word touched by a single byte of the match belongs to the
      // occurrence.
      if (words[x].start < occ_end && occ_start < words[x].end) occ.push_back(x);
    }
    // Possible when the match covers just joiners or punctuation, which have no entry in the word
    // list.
    if (occ.empty()) continue;
    std::vector<std::size_t> clauses;
    for (const auto x : occ) {
      if (std::find(clauses.begin(), clauses.end(), words[x].clause) == clauses.end()) clauses.push_back(words[x].clause);
    }
    std::sort(clauses.begin(), clauses.end());

    for (const auto c : clauses) {
      // `f` and `last` bound the occurrence's words within this clause, `c0` and `c1` the clause
      // itself.
      std::size_t f = n, last = 0, c0 = n, c1 = 0;
      for (const auto x : occ) {
        if (words[x].clause != c) continue;
        f = std::min(f, x);
        last = std::max(last, x);
      }
      for (std::size_t x = 0; x < n; ++x) {
        if (words[x].clause != c) continue;
        c0 = std::min(c0, x);
        c1 = std::max(c1, x);
      }
      // The longest understood span of at most 8 words; ties go to the earlier start.
      std::optional<std::pair<std::size_t, std::size_t>> best;
      std::optional<DueResolution> best_parse;
      for (std::size_t k = c0; k <= last; ++k) {
        // Starting no later than `last` and ending no earlier than `f` makes the span contain at
        // least one occurrence word, though not necessarily all of them.
        for (std::size_t l = std::max(k, f); l <= c1 && l - k + 1 <= 8; ++l) {
          // Requiring a strictly longer span keeps the earlier start on ties and saves parser
          // calls.
          if (best && l - k + 1 <= best->second - best->first + 1) continue;
          if (auto parsed = parse(text_of(k, l))) {
            best = std::pair{k, l};
            best_parse = std::move(parsed);
          }
        }
      }
      if (!best) continue;
      auto [k, l] = *best;
      // If the parser understood the model's text as a whole, the span must cover all its words,
      // even those in other clauses; a shorter span would lose part of a known meaning.
      if (model_parse && (k > occ.front() || l < occ.back())) continue;

      // A duration after "for" ("at 5 for 2 hours") is no second due time.
      bool unit_seen = false;
      std::size_t last_unit = 0;
      std::optional<std::size_t> tail_from;
      // The parser may have taken "for" into the span or left it just behind; the duration starts
      // after it either way.
      if (ascii_iequal(words[l].text, "for")) tail_from = l + 1;
      else if (l + 1 < n && ascii_iequal(words[l + 1].text, "for") && group[l + 1] == group[l]) tail_from = l + 2;
      if (tail_from) {
        // In "meet at 5 for 2 hours" the span is words 1 to 2 and the scan starts at word 4: "2"
        // is a count and "hours" a unit, so `last_unit` becomes 5. The first word that is neither
        // unit nor quantity stops it.
        for (std::size_t x = *tail_from; x < n && group[x] == group[l]; ++x) {
          std::string unit = words[x].lower;
          if (unit.ends_with('s')) unit.pop_back();
          if (finder_in(kUnits, unit)) {
            unit_seen = true;
            last_unit = x;
          } else if (!(parse_count_word(words[x].lower) || positive_decimal(words[x].lower) ||
                       finder_in(kQuantity, words[x].lower))) {
            break;
          }
        }
      }

      bool rejected = false;
      for (const auto x : occ) {
        // Only leftovers in the span's own group speak against it; another group is a separate
        // statement.
        if ((x >= k && x <= l) || group[x] != group[k]) continue;
        const std::string& w = words[x].lower;
        if (finder_in(kContext, w)) {
          rejected = true;
          break;
        }
        // Words up to the last unit of the duration are excused. This comes after the context
        // check, so "every" or "not" still rejects.
        if (x > l && unit_seen && x <= last_unit) continue;
        // "On time" and "local time" name no zone, although "time" by itself counts as a zone
        // word.
        const bool plain_time = w == "time" && x > 0 && (words[x - 1].lower == "on" || words[x - 1].lower == "local");
        const bool zone = is_time_zone_word(w) && !plain_time;
        // "A" and "an" parse as counts too, but "about a" something is usually an article and must
        // not reject the span.
        const bool counted = x > 0 && finder_in(kCountIntroducers, words[x - 1].lower) && parse_count_word(w) && w != "a" &&
                             w != "an";
        if (is_time_word(w) || zone || counted) {
          rejected = true;
          break;
        }
      }
      if (rejected) continue;

      // Widen to a negation, a recurrence or a past marker next to the phrase.
      std::size_t start = k;
      std::size_t end = l;
      // "Ago" is the one marker looked for behind the phrase.
      if (l + 1 < n && words[l + 1].clause == words[k].clause && words[l + 1].lower == "ago") end = l + 1;
      const auto widening = [&](std::size_t x) {
        return words[x].clause == words[k].clause &&
               (words[x].lower == "not" || words[x].lower == "every" || words[x].lower == "last");
      };
      if (!finder_in(kAnchors, words[k].lower)) {
        std::size_t j = k;
        while (j > 0 && words[j - 1].clause == words[k].clause && finder_in(kSkippable, words[j - 1].lower)) --j;
        // If no marker precedes the skipped words, the start stays at `k` and they are not added.
        if (j > 0 && widening(j - 1)) start = j - 1;
      } else if (k > 0 && widening(k - 1)) {
        start = k - 1;
      }
      std::optional<DueResolution> candidate_parse = std::move(best_parse);
      // The earlier parse belongs to the narrower text and would give "not tomorrow" the meaning
      // of "tomorrow", so the widened text is parsed afresh.
      if (start != k || end != l) candidate_parse = parse(text_of(start, end));

      std::size_t score = 0;
      for (std::size_t x = 0; x < n; ++x) {
        // Compares with the words of this clause alone, not of the whole group; a repeated word
        // scores each time.
        if (words[x].clause == c && std::find(title_words.begin(), title_words.end(), words[x].lower) != title_words.end()) {
          ++score;
        }
      }
      // On equal scores a candidate with a parse replaces one without; otherwise the earlier one
      // stays.
      const bool replace = !chosen || score > chosen_score ||
                           (score == chosen_score && candidate_parse && !chosen->parse);
      if (replace) {
        chosen = FoundDuePhrase{text_of(start, end), std::move(candidate_parse)};
        chosen_score = score;
      }
    }
  }
  return chosen;
}

std::optional<FoundDuePhrase> parse_todo_phrase(std::string_view message, std::string_view due_text,
                                                std::optional<std::string_view> title, const LocalDateTime& now,
                                                const std::optional<DueResolution>& model_parse) {
  // The lambda holds `now` by reference, which is enough because the parser is used only during
  // this call.
  return parse_todo_phrase(
      message, due_text, title, [&](std::string_view text) { return resolve_due_phrase(text, now); }, model_parse);
}

}  // namespace avno::todo
