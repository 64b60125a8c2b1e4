/*
 * Splits user text and to-do titles into words and compares them, so that loosely worded requests
 * can be tied to to-dos. `collect_words` cuts text into runs of letters and digits, while
 * `refine_words` and `phrase_words` cut at white space and trim punctuation: `oat-milk` is two
 * words for the first and one for the others. The stop-word lists are lower-case and matched
 * exactly, so words must be lower-cased before they are looked up.
 */
#include "assistant/todo/todo_words.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "assistant/todo/todo_text.h"

namespace avno::todo {
namespace {

// The size must equal the number of entries: a larger one would pad the list with empty strings,
// which would then count as stop words.
constexpr std::array<std::string_view, 23> kTodoStopWords{
    "a",     "an",   "as",   "do",    "my",    "to",    "off",    "one",      "the",      "done",     "item",    "list",
    "mark",  "task", "tick", "todo",  "check", "tasks", "todos",  "finish",   "complete", "finished", "completed",
};

constexpr std::array<std::string_view, 60> kCommonStopWords{
    "i",     "me",    "we",     "you",    "it",     "is",    "was",   "be",    "been",  "have",  "has",    "had",
    "just",  "and",   "or",     "for",    "of",     "on",    "in",    "at",    "with",  "about", "from",   "her",
    "his",   "him",   "their",  "them",   "our",    "your",  "this",  "that",  "up",    "now",   "today",  "already",
    "can",   "could", "would",  "will",   "should", "also",  "then",  "so",    "ok",    "okay",  "yes",    "thanks",
    "thank", "again", "please", "try",    "what",   "s",     "ve",    "m",     "ll",    "re",    "d",      "t",
};

constexpr std::array<std::string_view, 11> kRetryWords{
    "please", "could", "retry", "again", "can", "you", "try", "it", "that", "once", "more",
};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// Decodes the scalar value at `i`, advancing `i`; invalid bytes give a negative value.
UChar32 next_char(std::string_view s, std::size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c = 0;
  // Consumes at least one byte even for a malformed sequence, so loops that run to the end of the
  // string terminate. `i` must be less than the size on entry.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// Apostrophes, hyphens, underscores and invalid bytes are not word characters, so they separate
// words.
bool is_word_char(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto type = u_charType(c);
  return u_isUAlphabetic(c) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<UChar32> chars_of(std::string_view s) {
  std::vector<UChar32> out;
  for (std::size_t i = 0; i < s.size();) out.push_back(next_char(s, i));
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
  return n;
}

// The punctuation trimmed from token ends.
bool is_trim_punctuation(UChar32 c) {
  switch (c) {
    case '!': case '"': case '\'': case '(': case ')': case ',': case '.': case ':': case ';': case '?':
    case 0x2018: case 0x2019: case 0x201C: case 0x201D:
      return true;
    default:
      return false;
  }
}

std::vector<std::string> without_todo_stop_words(std::vector<std::string> words) {
  std::erase_if(words, [](const std::string& w) { return is_todo_stop_word(w); });
  return words;
}

bool is_byte_prefix(std::string_view prefix, std::string_view word) { return word.starts_with(prefix); }

}  // namespace

bool is_todo_stop_word(std::string_view word) { return in(kTodoStopWords, word); }
bool is_common_stop_word(std::string_view word) { return in(kCommonStopWords, word); }

// A word opens at the first word character after a gap and closes at the next other character.
// Case is kept: `Buy 2 oat-milks` gives `Buy`, `2`, `oat`, `milks`.
std::vector<std::string> collect_words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  bool inside = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const bool word = is_word_char(next_char(text, i));
    if (word && !inside) start = at;
    if (!word && inside) out.emplace_back(text.substr(start, at - start));
    inside = word;
  }
  // Text that ends within a word has no closing character, so the last word is added here.
  if (inside) out.emplace_back(text.substr(start));
  return out;
}

std::vector<std::string> significant_words(std::string_view text) {
  auto words = collect_words(lower_case(text));
  std::erase_if(words, [](const std::string& w) { return is_todo_stop_word(w) || is_common_stop_word(w); });
  return words;
}

std::vector<std::pair<std::string, std::size_t>> indexed_significant_words(std::span<const std::string> texts) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    for (auto& w : significant_words(texts[k])) out.emplace_back(std::move(w), k);
  }
  return out;
}

std::string_view trim_punctuation(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t i = start;
    if (!is_trim_punctuation(next_char(text, i))) break;
    start = i;
  }
  // `end` follows the last character that isn't punctuation, so marks inside a token survive:
  // `(don't!)` becomes `don't`.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    if (!is_trim_punctuation(next_char(text, i))) end = i;
  }
  return text.substr(start, end - start);
}

// Gives one entry for each white-space token, even an empty one when the token is only
// punctuation, so positions match those of `split_white_space`.
std::vector<std::string> refine_words(std::string_view text) {
  std::vector<std::string> out;
  for (const auto token : split_white_space(text)) {
    std::string w = lower_case(trim_punctuation(token));
    // Punctuation is trimmed first so that the possessive stands at the very end: `Dentist's,`
    // becomes `dentist`. The curly apostrophe takes three UTF-8 bytes, hence four removed with its
    // `s`.
    if (w.size() > 1 && w.ends_with("'s")) w.resize(w.size() - 2);
    else if (w.size() > 3 && w.ends_with("\u2019s")) w.resize(w.size() - 4);
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<std::string> phrase_words(std::string_view text) {
  std::vector<std::string> out;
  for (const auto token : split_white_space(text)) {
    std::string w = lower_case(trim_punctuation(token));
    // Counts characters rather than bytes, so a two-letter word with an accent is dropped like any
    // other.
    if (char_count(w) > 2) out.push_back(std::move(w));
  }
  return out;
}

// Case and other punctuation stay, and a token of full stops alone is dropped: `5 p.m. ...` gives
// `5` and `p.m`. The views point into `text`.
std::vector<std::string_view> due_tokens(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto token : split_white_space(text)) {
    while (!token.empty() && token.back() == '.') token.remove_suffix(1);
    if (!token.empty()) out.push_back(token);
  }
  return out;
}

std::optional<std::string> sanitize_tool_text(std::string_view text) {
  std::string kept;
  std::size_t count = 0;
  // Stops after 60 kept characters. Leading blanks count towards them although they are trimmed
  // later; dropped control characters don't.
  for (std::size_t i = 0; i < text.size() && count < 60;) {
    const std::size_t at = i;
    const UChar32 c = next_char(text, i);
    // The sign check lets invalid bytes, which decode as negative, go on to become U+FFFD instead
    // of being dropped.
    if (c >= 0 && (c <= 0x1F || (c >= 0x7F && c <= 0x9F))) continue;
    if (c == '<') kept += "\u2039";
    else if (c < 0) kept += "\uFFFD";
    else kept.append(text.substr(at, i - at));
    ++count;
  }
  const auto trimmed = trim_white_space(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string{trimmed};
}

bool words_match(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (a.empty() || b.empty()) return false;
  const auto ca = chars_of(a);
  const auto cb = chars_of(b);
  std::size_t p = 0;
  while (p < ca.size() && p < cb.size() && ca[p] == cb[p]) ++p;
  // Four characters must be shared from the start, and the longer word may run at most three past
  // the shared part. `renew` and `renewed` share 5, and 5 + 3 covers 7; `book` and `bookshelf`
  // share 4, and 4 + 3 falls short of 9.
  if (p < 4) return false;
  return p + 3 >= std::max(ca.size(), cb.size());
}

bool text_names_title_words(std::string_view title, std::string_view text) {
  const auto t = without_todo_stop_words(collect_words(lower_case(title)));
  const auto u = collect_words(lower_case(text));
  // Without this, a title made only of stop words would count as named by any text, because
  // `all_of` is true for an empty range.
  if (t.empty() || u.empty()) return false;
  return std::all_of(t.begin(), t.end(), [&](const std::string& tw) {
    return std::any_of(u.begin(), u.end(), [&](const std::string& uw) { return words_match(tw, uw); });
  });
}

bool is_generic_list_request(std::string_view text) {
  const auto w = collect_words(lower_case(text));
  if (w.empty()) return true;
  // `dos` isn't a stop word, so `to dos` needs its own case; `my to-do list` passes by the rule
  // below.
  if (w.size() == 2 && w[0] == "to" && w[1] == "dos") return true;
  return std::all_of(w.begin(), w.end(), [](const std::string& x) { return is_todo_stop_word(x); });
}

bool is_retry_request(std::string_view text) {
  const auto w = collect_words(lower_case(text));
  if (w.empty()) return false;
  if (!std::all_of(w.begin(), w.end(), [](const std::string& x) { return in(kRetryWords, x); })) return false;
  // Filler alone isn't a retry: `can you please` fails here, while `please try again` passes.
  return std::any_of(w.begin(), w.end(), [](const std::string& x) { return x == "again" || x == "retry"; });
}

std::vector<const records::Todo*> match_todos_by_words(std::span<const records::Todo* const> candidates,
                                                       std::string_view name) {
  std::vector<const records::Todo*> out;
  const auto wanted = trim_white_space(name);
  for (const auto* todo : candidates) {
    // Titles are compared in their cleaned form, the one `task_choices` offers, so a chosen value
    // leads back to its to-do even when cleaning cut or altered the title.
    const auto shown = sanitize_tool_text(todo->title);
    if (shown && *shown == wanted) out.push_back(todo);
  }
  // A rule that finds anything ends the search, so looser rules never add to a stricter result.
  // Several to-dos may still be returned, in candidate order.
  if (!out.empty()) return out;

  const auto w = collect_words(lower_case(name));
  const auto s = without_todo_stop_words(w);
  // A name made only of stop words would otherwise satisfy the prefix rule for every title.
  if (s.empty()) return out;

  // Each title's words are read once for both word rules.
  std::vector<std::vector<std::string>> titles;
  titles.reserve(candidates.size());
  for (const auto* todo : candidates) titles.push_back(collect_words(lower_case(todo->title)));
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // The name may carry stop words that the title lacks: `the oat milk` finds `Oat milk` through
    // `s` and `The oat milk` through `w`.
    if (titles[i] == w || titles[i] == s) out.push_back(candidates[i]);
  }
  if (!out.empty()) return out;

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& title_words = titles[i];
    // Each remaining word of the name must start some word of the title, in any order, and the
    // title may hold more: `dent` finds `Call the dentist`.
    const bool all = std::all_of(s.begin(), s.end(), [&](const std::string& sw) {
      return std::any_of(title_words.begin(), title_words.end(),
                         [&](const std::string& tw) { return is_byte_prefix(sw, tw); });
    });
    if (all) out.push_back(candidates[i]);
  }
  return out;
}

}  // namespace avno::todo
