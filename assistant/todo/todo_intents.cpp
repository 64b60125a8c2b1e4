/*
 * Reads a message in two ways: clause by clause for requests to add or complete, and word by word
 * for references to a listed task. The first reading looks at the opening verb of each clause and
 * drops clauses with a negating or conditional word. The second judges a word by up to two words
 * before it and one after, so that dates and ordinary phrases aren't taken for list positions.
 */
#include "assistant/todo/todo_intents.h"

#include <algorithm>
#include <array>

#include "assistant/todo/due_words.h"
#include "assistant/todo/todo_clauses.h"
#include "assistant/todo/todo_words.h"

namespace avno::todo {
namespace {

constexpr std::array<std::string_view, 6> kNegating{"if", "not", "don't", "should", "whether", "nothing"};
constexpr std::array<std::string_view, 13> kTimePrepositions{"at", "on", "by", "to", "for", "due", "till",
                                                             "from", "since", "until", "after", "before", "around"};
constexpr std::array<std::string_view, 3> kBlockingNext{"of", "time", "thing"};
constexpr std::array<std::string_view, 6> kNeighbourWords{"are", "out", "pls", "were", "10th", "last"};

template <std::size_t N>
bool intents_in(const std::array<std::string_view, N>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// Starts past the first word, so the clause must have at least one; the caller has already skipped
// clauses shorter than two.
bool later_word_in(const TodoClause& clause, std::initializer_list<std::string_view> wanted) {
  return std::any_of(clause.words.begin() + 1, clause.words.end(), [&](const std::string& w) {
    return std::find(wanted.begin(), wanted.end(), w) != wanted.end();
  });
}

std::optional<std::uint64_t> plus_digits(std::string_view w) {
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  // Nineteen digits always fit: the largest, 9999999999999999999, is below the 64-bit limit of
  // about 1.8e19, so the loop needs no overflow check.
  if (w.empty() || w.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

TodoIntents detect_todo_intents(std::string_view message, std::span<const records::Todo> todos) {
  TodoIntents intents;
  for (const auto& clause : split_todo_clauses(message, todos)) {
    // A lone verb names nothing to add, and the rest of a stored title may hold a verb that isn't
    // a request.
    if (clause.continues_title || clause.words.size() < 2) continue;
    if (std::any_of(clause.words.begin() + 1, clause.words.end(), [](const std::string& w) { return intents_in(kNegating, w); })) {
      continue;
    }
    const std::string& first = clause.words.front();
    // The flags are only ever set, so one message can ask for both.
    if (first == "add" || first == "save" || first == "remind") intents.add_requested = true;
    else if (first == "complete" || first == "finish") intents.complete_requested = true;
    else if ((first == "tick" || first == "check") && later_word_in(clause, {"off"})) intents.complete_requested = true;
    else if (first == "mark" && later_word_in(clause, {"off", "done", "complete", "completed"})) {
      intents.complete_requested = true;
    }
  }
  return intents;
}

std::optional<std::uint64_t> parse_task_number(std::string_view word, bool digits_only) {
  if (const auto v = plus_digits(word)) return v;
  // Keeps "task a" from being read as a count.
  if (digits_only || word == "a" || word == "an") return std::nullopt;
  if (const auto count = parse_count_word(word)) return static_cast<std::uint64_t>(*count);
  return std::nullopt;
}

bool allows_reference(std::optional<std::string_view> word) {
  // No neighbour means the word stands at the edge of the message, which blocks nothing.
  if (!word) return true;
  if (significant_words(*word).empty()) return true;
  if (intents_in(kNeighbourWords, *word) || ordinal_word_value(*word)) return true;
  return plus_digits(*word).has_value();
}

std::optional<TaskReference> classify_reference_word(std::span<const std::string> words, std::size_t i) {
  if (i >= words.size()) return std::nullopt;
  const std::string_view w = words[i];
  const std::optional<std::string_view> p = i >= 1 ? std::optional<std::string_view>{words[i - 1]} : std::nullopt;
  const std::optional<std::string_view> q = i >= 2 ? std::optional<std::string_view>{words[i - 2]} : std::nullopt;
  const std::optional<std::string_view> n =
      i + 1 < words.size() ? std::optional<std::string_view>{words[i + 1]} : std::nullopt;

  // The fallback for each rejection below: a number right after "task" counts even where the
  // surroundings would rule it out, as in "task 4 of the list", where "of" blocks the ordinary
  // route.
  const auto task_rule = [&]() -> std::optional<TaskReference> {
    if (p == "task") {
      if (const auto number = parse_task_number(w, false)) return TaskReference{TaskReference::Kind::Ordinal, *number};
    }
    return std::nullopt;
  };

  // "by the second" is a date because of the word two places back. "at the" is exempt there,
  // though "at" directly before the word still blocks.
  const bool time_context = (p && (intents_in(kTimePrepositions, *p) || is_time_word(*p))) ||
                            (p == "the" && q && *q != "at" && intents_in(kTimePrepositions, *q));
  if (time_context) return task_rule();
  if (n && (intents_in(kBlockingNext, *n) || is_time_word(*n))) return task_rule();
  if (!allows_reference(p) || !allows_reference(n)) return task_rule();
  if (const auto ordinal = ordinal_word_value(w)) return TaskReference{TaskReference::Kind::Ordinal, *ordinal};
  // The list's length isn't known here, so the position stays 0 and the kind carries the meaning.
  if (w == "last") return TaskReference{TaskReference::Kind::Last, 0};
  return task_rule();
}

}  // namespace avno::todo
