/*
 * Reads a message as a row of command clauses and judges from shared words whether it asks to edit
 * stored to-dos, names a title, or gives no support for a task. One pass over the message builds
 * two views of it: word pieces with byte offsets, used to find stored titles, and clauses with
 * their words, used to read the leading verb. The edit check then joins neighbouring clauses again
 * when a title was split between them.
 */
#include "assistant/todo/todo_clauses.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "assistant/todo/todo_text.h"
#include "assistant/todo/todo_words.h"

namespace avno::todo {
namespace {

constexpr std::array<std::string_view, 6> kPoliteness{"can", "you", "also", "could", "would", "please"};
constexpr std::array<std::string_view, 7> kEditVerbs{"edit", "move", "change", "delete", "remove", "rename", "reschedule"};
// Includes the edit verbs. In the edit check, a later clause that starts with one of these is a
// new command, unless the word belongs to the title.
constexpr std::array<std::string_view, 17> kCommandVerbs{
    "add", "edit", "move", "save", "tick", "mark", "list", "show", "check", "delete", "remove", "rename",
    "change", "remind", "finish", "complete", "reschedule"};
constexpr std::array<std::string_view, 6> kListNouns{"task", "tasks", "todo", "todos", "list", "item"};
constexpr std::array<std::string_view, 8> kPronouns{"it", "that", "this", "them", "one", "ones", "those", "these"};
constexpr std::array<std::string_view, 44> kTimeVocabulary{
    "someday", "sometime", "soon",  "later",   "asap",     "eventually", "today",  "tonight",
    "tomorrow", "tmrw",    "yesterday", "morning", "afternoon", "evening", "night", "noon",
    "midday",  "midnight", "week",  "weekend", "weeks",    "hour",       "hours",  "hr",
    "minute",  "minutes",  "min",   "mins",    "day",      "days",       "month",  "months",
    "year",    "eod",      "cob",   "am",      "pm",       "a.m",        "p.m",    "o'clock",
    "oclock",  "明日",     "कल",    "mañana",
};
constexpr std::array<std::string_view, 10> kOrdinals{"first", "second", "third", "fourth", "fifth",
                                                     "sixth", "seventh", "eighth", "ninth", "tenth"};
// Shares its index with kOrdinals, so both arrays must keep the same length and order.
constexpr std::array<std::string_view, 10> kShortOrdinals{"1st", "2nd", "3rd", "4th", "5th",
                                                          "6th", "7th", "8th", "9th", "10th"};

template <std::size_t N>
bool clauses_in(const std::array<std::string_view, N>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// Needs i below the size and moves it past one code point. Malformed bytes give a negative value,
// which is_alphanumeric rejects, so they end a word.
UChar32 clauses_next_char(std::string_view s, std::size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

bool is_alphanumeric(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto type = u_charType(c);
  return u_isUAlphabetic(c) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Keeps the byte length, so an offset found in the result also fits the original text. Full
// Unicode lowering can change the length.
std::string ascii_lower(std::string_view s) {
  std::string out{s};
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

bool signed_decimal(std::string_view w) {
  if (!w.empty() && (w.front() == '+' || w.front() == '-')) w.remove_prefix(1);
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Pieces of one word share its offsets. A separator's empty piece keeps a title from matching
// across it.
struct WordRecord {
  std::size_t start;
  std::size_t end;
  std::string piece;  // empty for a separator
};

struct RawClause {
  std::size_t start;
  std::size_t end;
  std::vector<std::string> words;
};

}  // namespace

// Each word has to be a time word: "tomorrow morning" passes and "tomorrow at" does not. The empty
// check is needed because all_of is true for no words.
bool is_time_word(std::string_view word_or_text) {
  const std::string lowered = lower_case(trim_white_space(word_or_text));
  if (clauses_in(kTimeVocabulary, lowered)) return true;
  const auto words = split_white_space(lowered);
  if (words.empty()) return false;
  return std::all_of(words.begin(), words.end(),
                     [](std::string_view w) { return clauses_in(kTimeVocabulary, trim_punctuation(w)); });
}

std::optional<unsigned> ordinal_word_value(std::string_view word) {
  for (std::size_t i = 0; i < kOrdinals.size(); ++i) {
    if (word == kOrdinals[i] || word == kShortOrdinals[i]) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

bool text_refers_by_position(std::string_view text) {
  const auto words = refine_words(text);
  return std::any_of(words.begin(), words.end(),
                     [](const std::string& w) { return ordinal_word_value(w) || signed_decimal(w); });
}

std::vector<TodoClause> split_todo_clauses(std::string_view message, std::span<const records::Todo> todos) {
  std::vector<WordRecord> records;
  std::vector<RawClause> clauses;
  RawClause current{0, 0, {}};
  bool in_word = false;
  std::size_t word_start = 0;
  std::optional<UChar32> quote_close;

  // Polite words go only from the front, so "could you please delete" begins with "delete". A
  // clause made of nothing else ends up empty and is left out of the result.
  const auto close_clause = [&](std::size_t end, std::size_t next_start) {
    auto& w = current.words;
    const auto first_kept = std::find_if(w.begin(), w.end(), [](const std::string& x) { return !clauses_in(kPoliteness, x); });
    w.erase(w.begin(), first_kept);
    current.end = std::max(end, current.start);
    clauses.push_back(std::move(current));
    current = RawClause{next_start, next_start, {}};
  };

  std::size_t i = 0;
  // Runs one step past the end with a space, which closes a word that touches the end of the
  // message.
  while (i <= message.size()) {
    const std::size_t pos = i;
    UChar32 c = ' ';  // the end marker
    if (i < message.size()) c = clauses_next_char(message, i);
    else ++i;
    const std::size_t next = std::min(i, message.size());

    // Quoted text is skipped, so an "and" inside it splits nothing. An unclosed quote swallows the
    // rest of the message.
    if (quote_close) {
      if (c == *quote_close && pos < message.size()) quote_close.reset();
      continue;
    }
    // An apostrophe inside a word belongs to it; elsewhere it opens a quote.
    if (is_alphanumeric(c) || (c == '\'' && in_word)) {
      if (!in_word) word_start = pos;
      in_word = true;
      continue;
    }
    if (in_word) {
      in_word = false;
      std::string word = lower_case(message.substr(word_start, pos - word_start));
      for (auto& piece : collect_words(word)) records.push_back({word_start, pos, std::move(piece)});
      // "then" and "but" leave a separator, but "and" does not, so a title such as "Salt and
      // pepper" can still be found across the split it causes.
      if (word == "then" || word == "but") {
        records.push_back({word_start, pos, {}});
        close_clause(word_start, pos);
      } else if (word == "and") {
        close_clause(word_start, pos);
      } else {
        current.words.push_back(std::move(word));
      }
    }
    if (pos >= message.size()) break;
    if (c == '\n') {
      if (records.empty() || records.back().piece != "and") records.push_back({pos, next, {}});
      close_clause(pos, next);
    } else if (c == ';') {
      records.push_back({pos, next, {}});
      close_clause(pos, next);
    } else if (c == '"' || c == '\'' || c == 0x201C || c == 0x2018) {
      quote_close = c == 0x201C ? 0x201D : c == 0x2018 ? 0x2019 : c;
      // The placeholder stands for the quoted text, so a clause that is only a quote still has a
      // word.
      current.words.emplace_back("quoted");
      records.push_back({pos, next, {}});
    }
  }
  close_clause(message.size(), message.size());

  // Where the stored titles appear as consecutive words of the message.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& todo : todos) {
    const auto title = collect_words(lower_case(todo.title));
    // An empty title would index before the first record when p is 0.
    if (title.empty() || title.size() > records.size()) continue;
    for (std::size_t p = 0; p + title.size() <= records.size(); ++p) {
      bool same = true;
      for (std::size_t k = 0; k < title.size() && same; ++k) same = records[p + k].piece == title[k];
      if (same) spans.emplace_back(records[p].start, records[p + title.size() - 1].end);
    }
  }

  std::vector<TodoClause> out;
  for (auto& raw : clauses) {
    if (raw.words.empty()) continue;
    TodoClause clause{std::move(raw.words), message.substr(raw.start, raw.end - raw.start), false};
    const auto found = ascii_lower(clause.text).find(clause.words.front());
    if (found != std::string::npos) {
      const std::size_t first_end = raw.start + found + clause.words.front().size();
      for (const auto& [start, end] : spans) {
        // The title must start before the clause and cover its first word. In "delete salt and
        // pepper" the title "Salt and pepper" spans bytes 7 to 22 and the second clause 15 to 22,
        // so that clause continues the title.
        if (!(start < raw.start && end >= first_end)) continue;
        if (end >= raw.end) {
          clause.continues_title = true;
          break;
        }
        const auto rest = message.substr(end, raw.end - end);
        // Further content after the title makes the clause one of its own, as "tomorrow" would
        // after "pepper".
        if (!significant_words(rest).empty() || is_time_word(rest)) continue;
        clause.continues_title = true;
        break;
      }
    }
    out.push_back(std::move(clause));
  }
  return out;
}

// The first significant word counts only when no other is left, so for "call" and "bank" the text
// must mention "bank". Excluded words are ignored on both sides, and nothing left on either side
// means false.
bool title_named_in_text(std::string_view title, std::string_view text,
                         const std::function<bool(std::string_view)>& excluded) {
  const auto t = significant_words(title);
  if (t.empty()) return false;
  std::vector<std::string> key;
  if (t.size() > 1) {
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (!excluded(t[k])) key.push_back(t[k]);
    }
  }
  if (key.empty() && !excluded(t.front())) key.push_back(t.front());
  auto u = significant_words(text);
  std::erase_if(u, [&](const std::string& w) { return excluded(w); });
  if (key.empty() || u.empty()) return false;
  return std::all_of(key.begin(), key.end(), [&](const std::string& k) {
    return std::any_of(u.begin(), u.end(), [&](const std::string& w) { return words_match(k, w); });
  });
}

bool asks_to_edit_todos(std::string_view message, std::span<const records::Todo> todos) {
  const auto clauses = split_todo_clauses(message, todos);
  const auto never = [](std::string_view) { return false; };
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    const std::string& verb = clauses[i].words.front();
    if (!clauses_in(kEditVerbs, verb)) continue;
    const std::string lowered = ascii_lower(clauses[i].text);
    const auto at = lowered.find(verb);
    if (at == std::string::npos) return true;
    // Looks only behind the verb, and any whole number counts, whatever the length of a listing.
    if (text_refers_by_position(clauses[i].text.substr(at + verb.size()))) return true;
    const auto words = collect_words(lower_case(clauses[i].text));
    if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return clauses_in(kListNouns, w); })) return true;

    for (const auto& todo : todos) {
      const auto t = significant_words(todo.title);
      const auto a = collect_words(lower_case(todo.title));
      if (t.empty()) continue;
      std::string buffer;
      // Adds clauses while each shares a word with the title. For title words "salt" and "pepper",
      // "delete salt" does not name the title yet, but it does once the clause "pepper" is joined.
      for (std::size_t j = i; j < clauses.size(); ++j) {
        const std::string& first = clauses[j].words.front();
        if (j > i && clauses_in(kCommandVerbs, first) &&
            !std::any_of(a.begin(), a.end(), [&](const std::string& w) { return words_match(first, w); })) {
          break;
        }
        const auto sig = significant_words(clauses[j].text);
        const bool shares = std::any_of(t.begin(), t.end(), [&](const std::string& tw) {
          return std::any_of(sig.begin(), sig.end(), [&](const std::string& s) { return words_match(tw, s); });
        });
        if (!shares) break;
        buffer.append(clauses[j].text);
        buffer += ' ';
        if (title_named_in_text(todo.title, buffer, never)) return true;
      }
    }
  }
  return false;
}

// True when the message has content of its own and none of it matches the task: "buy milk" does
// not support "Walk the dog". Time words are removed first, and a message with nothing else gives
// false.
bool task_unsupported_by_message(std::string_view task, std::string_view message) {
  auto m = significant_words(message);
  std::erase_if(m, [](const std::string& w) { return is_time_word(w); });
  if (m.empty()) return false;
  const auto all = collect_words(lower_case(message));
  // A pronoun may point to a task named elsewhere, so the lack of shared words proves nothing.
  if (std::any_of(all.begin(), all.end(), [](const std::string& w) { return clauses_in(kPronouns, w); })) return false;
  const auto t = significant_words(task);
  if (t.empty()) return true;
  return std::none_of(t.begin(), t.end(), [&](const std::string& tw) {
    return std::any_of(m.begin(), m.end(), [&](const std::string& w) { return words_match(tw, w); });
  });
}

}  // namespace avno::todo
