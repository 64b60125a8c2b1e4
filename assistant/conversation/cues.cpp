/*
 * Splits a question into lower-cased words and tests them against small fixed word lists. The cues
 * all go through question_words, so they share one idea of where a word ends. A pronoun settles a
 * back reference at once, while a demonstrative needs a look ahead, because "this week" points at
 * a time and not at earlier talk.
 */
#include "assistant/conversation/cues.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <unordered_set>

namespace avno::conversation {

namespace {

constexpr std::size_t kLookAhead = 8;

using WordSet = std::unordered_set<std::string_view>;

// The sets hold views of string literals, which live as long as the program, and are built once on
// first use. Entries must be lower case, since they are compared with lowered words.
const WordSet& back_reference_words() {
  static const WordSet words{"it",   "he",    "its",   "she",  "her",    "him",   "his",   "mine",  "ours",
                             "they", "them",  "hers",  "their", "theirs", "above", "former", "latter"};
  return words;
}

const WordSet& demonstratives() {
  static const WordSet words{"this", "that", "these", "those", "earlier", "previous"};
  return words;
}

// Words that may stand between a demonstrative and its time word. The demonstratives are listed
// here again, so in "earlier this year" the search from "earlier" can step over "this".
const WordSet& filler_words() {
  static const WordSet words{"in",       "the",    "this",      "that",     "these",  "those",  "past",  "last",
                             "next",     "previous", "earlier", "early",    "late",   "coming", "current",
                             "calendar", "fiscal", "financial", "academic", "school", "few",    "several",
                             "one",      "two",    "three",     "four",     "first",  "second", "third", "fourth"};
  return words;
}

// Eleven month names: "may" is left out on purpose, so "this May" still refers back.
const WordSet& time_words() {
  static const WordSet words{"minute",   "hour",     "day",     "week",      "fortnight", "month",    "quarter",
                             "year",     "decade",   "century", "millennium", "morning",  "afternoon", "evening",
                             "night",    "weekend",  "today",   "tonight",   "yesterday", "tomorrow", "spring",
                             "summer",   "autumn",   "fall",    "winter",    "monday",    "tuesday",  "wednesday",
                             "thursday", "friday",   "saturday", "sunday",   "january",   "february", "march",
                             "april",    "june",     "july",    "august",    "september", "october",  "november",
                             "december"};
  return words;
}

// Plurals that is_time_word could not find by dropping one "s": "centuries" would become
// "centurie", and "second" is listed as a filler, not as a time word.
const WordSet& time_plurals() {
  static const WordSet words{"seconds", "centuries", "millennia"};
  return words;
}

const WordSet& comparison_words() {
  static const WordSet words{"vs",      "than",     "versus",     "differ",     "compare",    "differs",
                             "compared", "comparing", "comparison", "difference", "differences"};
  return words;
}

bool is_word_char(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_isUAlphabetic(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool all_ascii_digits(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_time_word(std::string_view word) {
  if (time_plurals().contains(word)) return true;
  if (word.ends_with('s')) word.remove_suffix(1);
  return time_words().contains(word);
}

// Whether the demonstrative at `at` starts a time expression.
bool starts_time_expression(const std::vector<std::string>& words, std::size_t at) {
  // Skips fillers and numbers; the first other word alone decides. In "that 2023 report" the
  // search passes 2023 and stops at "report", which is no time word. If all of the next eight
  // words are skipped, the answer is no.
  for (std::size_t k = 1; k <= kLookAhead && at + k < words.size(); ++k) {
    const std::string& next = words[at + k];
    if (filler_words().contains(next) || all_ascii_digits(next)) continue;
    return is_time_word(next);
  }
  return false;
}

}  // namespace

std::vector<std::string> question_words(std::string_view question) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(question.data(), question.size()));
  std::vector<std::string> words;
  icu::UnicodeString word;
  auto flush = [&] {
    if (word.isEmpty()) return;
    // The whole word is lowered at once because some mappings depend on neighbouring letters, such
    // as the Greek final sigma. The root locale keeps the result independent of the machine's
    // language.
    word.toLower(icu::Locale::getRoot());
    std::string out;
    word.toUTF8String(out);
    words.push_back(std::move(out));
    word.remove();
  };
  // Steps by code point, so a character stored as a surrogate pair is tested as one.
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (is_word_char(c))
      word.append(c);
    else
      flush();
  }
  // Emits a word that runs up to the end of the text, where no separator has closed it.
  flush();
  return words;
}

bool refers_to_earlier_context(std::string_view question) {
  const auto words = question_words(question);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (back_reference_words().contains(words[i])) return true;
    // A demonstrative that starts a time expression does not end the search: a later word can
    // still refer back.
    if (demonstratives().contains(words[i]) && !starts_time_expression(words, i)) return true;
  }
  return false;
}

bool mentions_my_or_our(std::string_view question) {
  const auto words = question_words(question);
  return std::any_of(words.begin(), words.end(), [](const auto& w) { return w == "my" || w == "our"; });
}

bool is_comparison_question(std::string_view question) {
  if (!mentions_my_or_our(question)) return false;
  const auto words = question_words(question);
  return std::any_of(words.begin(), words.end(), [](const auto& w) { return comparison_words().contains(w); });
}

}  // namespace avno::conversation
