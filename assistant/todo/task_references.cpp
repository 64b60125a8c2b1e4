#include "assistant/todo/task_references.h"

#include <algorithm>
#include <array>
#include <limits>

#include "assistant/todo/due_phrase.h"
#include "assistant/todo/due_phrase_finder.h"
#include "assistant/todo/todo_clauses.h"
#include "assistant/todo/todo_intents.h"
#include "assistant/todo/todo_text.h"
#include "assistant/todo/todo_words.h"

namespace avno::todo {
namespace {

using records::ToolCall;
using records::ToolValue;

constexpr std::array<std::string_view, 4> kReferenceNouns{"one", "ones", "task", "item"};
// Adds "thing" to the nouns above. This list judges the wording of a task argument, the other one
// searches the user's request.
constexpr std::array<std::string_view, 5> kTaskNouns{"one", "ones", "task", "item", "thing"};
constexpr std::array<std::string_view, 12> kTimeBeforeThe{"on", "by", "to", "for", "due", "till", "from",
                                                          "since", "until", "after", "before", "around"};
// Differs from the list above by "at": a number after "at" is taken as a time, as in "at 5".
constexpr std::array<std::string_view, 13> kTimeBeforeNumber{"at", "on", "by", "to", "for", "due", "till", "from",
                                                             "since", "until", "after", "before", "around"};
// A task made up of just these words, ordinals and numbers names no task by itself.
constexpr std::array<std::string_view, 12> kReferenceOnly{"#", "it", "no", "the", "one", "ones",
                                                          "that", "this", "task", "item", "last", "number"};
constexpr std::array<std::string_view, 5> kFillerExtras{"are", "out", "pls", "were", "last"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// Decimal digits with an optional leading "+", fitting in 63 bits.
std::optional<std::int64_t> number_value(std::string_view w) {
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  // Eighteen digits stay below 10^18, so the sum cannot overflow. Longer runs are refused even
  // when they start with zeros.
  if (w.empty() || w.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A missing argument and one of another type give the same empty result.
std::optional<std::string> text_argument(const ToolCall& call, std::string_view name) {
  const auto it = call.arguments.find(std::string{name});
  if (it == call.arguments.end()) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&it->second.value)) return *s;
  return std::nullopt;
}

std::optional<std::int64_t> integer_argument(const ToolCall& call, std::string_view name) {
  const auto it = call.arguments.find(std::string{name});
  if (it == call.arguments.end()) return std::nullopt;
  if (const auto* v = std::get_if<std::int64_t>(&it->second.value)) return *v;
  return std::nullopt;
}

std::optional<std::string_view> word_at(std::span<const std::string> words, std::size_t i) {
  if (i >= words.size()) return std::nullopt;
  return std::string_view{words[i]};
}

// Resolves the call's own due phrase first, then lets a phrase found in the user's text override
// it. due_text and due must change together, so that the text kept is the one that was resolved.
RefinedTodoCall refine_save(const ToolCall& call, const RefineContext& context, std::optional<LocalDateTime> now) {
  RefinedSave save;
  save.title = text_argument(call, "title");
  const auto when = text_argument(call, "when");
  if (!when) return save;
  save.due_text = *when;
  if (!now) {
    // Without a current moment no phrase can be resolved; the text is kept.
    save.due_kind = RefinedSave::Due::Unreadable;
    return save;
  }
  std::optional<DueResolution> due = resolve_due_phrase(*when, *now);
  const auto found = parse_todo_phrase(context.user_text, *when, save.title, *now, due);
  // The phrase from the user's text wins when it reads differently from the call's. When both
  // agree, the call's wording stays.
  if (found && found->parse != due) {
    save.due_text = std::string{found->phrase};
    due = found->parse;
  }
  if (due) {
    save.due_kind = RefinedSave::Due::Resolved;
    save.due = due;
    return save;
  }
  save.due_kind = RefinedSave::Due::Unreadable;
  // A due text that names no time at all is dropped rather than quoted back.
  if (!mentions_due_time(*save.due_text)) {
    save.due_kind = RefinedSave::Due::NotGiven;
    save.due_text.reset();
  }
  return save;
}

// Three cases follow in order: a task text that names something, a task text that is just a
// reference such as "the last one", and no task text. Each picks a target and says whether the
// user pointed at it explicitly.
RefinedComplete refine_complete(const ToolCall& call, const RefineContext& context, std::uint64_t count,
                                std::optional<std::string_view> numbered_title, const TodoCallCounts& counts) {
  const auto task = text_argument(call, "task");
  const auto n = integer_argument(call, "number");
  // False when a saved title could not be located in the user's text, so its words may still be in
  // the request. A number chosen in that state is not marked explicit.
  const bool af = context.all_titles_found;
  const bool single = counts.completions == 1;
  const std::string& request = context.request_words;
  // Tests the request without the saved titles, so a number inside a removed title does not count
  // as a position.
  const auto grounded = [&](std::int64_t p) { return number_is_referenced(request, count, p); };
  const auto number = [](std::int64_t v, bool explicit_target) { return RefinedComplete{v, explicit_target}; };
  const auto by_task = [](std::string t, bool explicit_target) { return RefinedComplete{std::move(t), explicit_target}; };
  const auto in_listing = [&](std::int64_t v) { return v >= 1 && static_cast<std::uint64_t>(v) <= count; };

  if (task && !is_reference_task(*task, context.user_text, context.open_titles)) {
    const bool g = n && *n >= 0 && grounded(*n);
    bool differs = false;
    if (g && numbered_title) {
      const auto shown = sanitize_tool_text(*numbered_title);
      // Set when the task text and the title passed for the number disagree, or when that title
      // has no presentable form.
      differs = !shown || trim_white_space(*task) != *shown;
    }
    // The user's own words for the task outrank the number; a disagreement just takes away the
    // explicit mark.
    if (task_words_in_text(*task, context.user_text)) return by_task(*task, !differs);
    if (g && !differs) return number(*n, af);
    if (single && count > 0) {
      // Tried for a single completion only, since one position in the request cannot be assigned
      // among several calls.
      if (const auto p = noun_position_reference(request, count)) {
        const auto pv = static_cast<std::int64_t>(*p);
        return number(pv, af && !differs && grounded(pv));
      }
      if (g) return number(*n, false);
      return by_task(*task, false);
    }
    return by_task(*task, false);
  }

  if (task) {
    // The task is a bare reference, so the position in the request is preferred to the call's
    // number.
    if (af && single && count > 0) {
      if (const auto p = first_position_reference(request, count)) {
        const auto pv = static_cast<std::int64_t>(*p);
        return number(pv, grounded(pv));
      }
    }
    if (n) return number(*n, af && task_words_in_text(*task, request));
    return by_task(*task, task_words_in_text(*task, context.user_text));
  }

  if (!af) {
    if (n) return number(*n, false);
    return RefinedComplete{std::monostate{}, true};
  }
  if (single && count > 0) {
    if (n && grounded(*n)) return number(*n, true);
    if (n) {
      // The call's number is not in the request, so a position that is there replaces it.
      if (const auto p = noun_position_reference(request, count)) {
        const auto pv = static_cast<std::int64_t>(*p);
        return number(pv, grounded(pv));
      }
      // With a listing of three, number 2 is kept as not explicit, while 7 lies outside the
      // listing and is passed on as explicit.
      return number(*n, !in_listing(*n));
    }
    if (const auto p = first_position_reference(request, count)) {
      const auto pv = static_cast<std::int64_t>(*p);
      return number(pv, grounded(pv));
    }
    return RefinedComplete{std::monostate{}, true};
  }
  // With several completions, positions are matched to calls by order. Given references 1 and 3
  // and two number-only calls, the call with one such call before it takes 3. The totals must
  // agree, or the pairing would shift.
  if (count > 0 && !single && n && *n >= 1 && !grounded(*n)) {
    auto refs = collect_position_references(request);
    // Drops adjacent repeats only and keeps the order the pairing depends on: 2, 2, 3 becomes 2,
    // 3, but 2, 3, 2 stays.
    refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
    if (refs.size() == counts.number_only_total && counts.number_only_before < refs.size()) {
      if (const auto p = resolve_position(refs[counts.number_only_before], count)) {
        const auto pv = static_cast<std::int64_t>(*p);
        return number(pv, grounded(pv));
      }
    }
  }
  if (!n) return RefinedComplete{std::monostate{}, true};
  return number(*n, in_listing(*n) ? grounded(*n) : true);
}

}  // namespace

std::optional<std::uint64_t> resolve_position(const PositionReference& reference, std::uint64_t count) {
  // "last" stands for the count itself. In an empty listing nothing resolves, as no position is
  // both at least 1 and at most 0.
  const std::uint64_t p = reference.last ? count : reference.position;
  if (p >= 1 && p <= count) return p;
  return std::nullopt;
}

std::vector<std::string> request_words(std::string_view text) {
  auto words = refine_words(text);
  // Empty words would separate true neighbours, and the position finders look at the words
  // directly before and after.
  std::erase_if(words, [](const std::string& w) { return w.empty(); });
  return words;
}

bool words_all_mentioned(std::string_view words_of, std::string_view text) {
  const auto mentioned = request_words(text);
  if (mentioned.empty()) return false;
  const auto wanted = significant_words(words_of);
  // Order does not matter. A phrase without significant words passes as long as the text has a
  // word.
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
    return std::any_of(mentioned.begin(), mentioned.end(), [&](const std::string& m) { return words_match(w, m); });
  });
}

bool is_filler_word(std::optional<std::string_view> word) {
  // A missing neighbour, at the start or end of the text, counts as filler.
  if (!word) return true;
  if (significant_words(*word).empty()) return true;
  return in(kFillerExtras, *word) || ordinal_word_value(*word) || number_value(*word);
}

bool references_is_position_word(std::string_view word) {
  return ordinal_word_value(word) || word == "last" || number_value(word);
}

// Returns the leftmost match of these shapes: an ordinal or "last" before a noun, "the" plus an
// ordinal or "last" at the end if `trailing` allows it, a number after "no", "item" or "number",
// and "#3". The index is that of the match's first significant word, so for "number 3" it points
// at "number".
std::optional<FoundReference> find_position_reference(std::span<const std::string> words, ReferenceNouns nouns,
                                                      bool trailing) {
  const auto is_noun = [&](std::optional<std::string_view> w) {
    if (!w) return false;
    return nouns == ReferenceNouns::Reference ? in(kReferenceNouns, *w) : in(kTaskNouns, *w);
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const std::optional<std::string_view> prev = i > 0 ? word_at(words, i - 1) : std::nullopt;
    if (w == "last" || ordinal_word_value(w)) {
      const PositionReference ref{w == "last", w == "last" ? 0u : *ordinal_word_value(w)};
      if (is_noun(word_at(words, i + 1))) return FoundReference{ref, i};
      if (i + 1 == words.size() && trailing && i > 0 && prev == "the") {
        if (i == 1) return FoundReference{ref, i};
        const std::string_view before = words[i - 2];
        const std::size_t letters = before.size();
        // The words in kTimeBeforeThe have two to six letters, so other lengths need no search.
        if (letters < 2 || letters > 6) return FoundReference{ref, i};
        if (in(kTimeBeforeThe, before)) continue;  // "on the first": a date
        return FoundReference{ref, i};
      }
      continue;
    }
    // The word before must be filler or absent, so that "item" or "number" inside a longer name is
    // not read as a position.
    if ((w == "no" || w == "item" || w == "number") && is_filler_word(prev)) {
      if (const auto next = word_at(words, i + 1)) {
        if (const auto v = parse_task_number(*next, w == "no")) return FoundReference{{false, *v}, i};
      }
      continue;
    }
    if (w.size() >= 2 && w.front() == '#' && is_filler_word(prev)) {
      // "#0" is returned as position 0, which resolve_position later refuses.
      if (const auto v = number_value(w.substr(1))) {
        return FoundReference{{false, static_cast<std::uint64_t>(*v)}, i};
      }
    }
  }
  return std::nullopt;
}

std::vector<PositionReference> collect_position_references(std::string_view text) {
  const auto words = request_words(text);
  std::vector<PositionReference> out;
  const auto first = find_position_reference(words, ReferenceNouns::Reference, true);
  if (!first) return out;
  out.push_back(first->reference);
  // Once a first reference is found, single later words may count as well, so a list need not
  // repeat the noun. The scan resumes right after the match's first word and therefore sees its
  // noun or number again.
  for (std::size_t i = first->index + 1; i < words.size(); ++i) {
    if (const auto r = classify_reference_word(words, i)) {
      out.push_back({r->kind == TaskReference::Kind::Last, r->number});
    }
  }
  return out;
}

std::optional<std::uint64_t> first_position_reference(std::string_view text, std::uint64_t count) {
  const auto refs = collect_position_references(text);
  if (refs.empty()) return std::nullopt;
  // Only the first reference is tried; if it lies outside the listing, later ones are not
  // considered.
  return resolve_position(refs.front(), count);
}

std::optional<std::uint64_t> noun_position_reference(std::string_view text, std::uint64_t count) {
  const auto words = request_words(text);
  // Without `trailing`, a closing "the last" is not enough; a noun or a number marker is required.
  const auto found = find_position_reference(words, ReferenceNouns::Reference, false);
  if (!found) return std::nullopt;
  return resolve_position(found->reference, count);
}

// Accepts n if a collected reference resolves to it, or if it stands as a bare number between
// filler words and not after a time word, so the 3 in "by 3" does not count.
bool number_is_referenced(std::string_view text, std::uint64_t count, std::int64_t n) {
  if (n < 1 || static_cast<std::uint64_t>(n) > count) return false;
  for (const auto& r : collect_position_references(text)) {
    if (resolve_position(r, count) == static_cast<std::uint64_t>(n)) return true;
  }
  const auto words = request_words(text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (number_value(words[i]) != n) continue;
    const auto prev = i > 0 ? word_at(words, i - 1) : std::nullopt;
    if (prev && in(kTimeBeforeNumber, *prev)) continue;
    if (is_filler_word(prev) && is_filler_word(word_at(words, i + 1))) return true;
  }
  return false;
}

bool is_position_reference(std::string_view text) {
  if (is_reference_task(text, text, {}) || !collect_position_references(text).empty()) return true;
  const auto words = request_words(text);
  std::size_t i = 0;
  while (i < words.size() && words[i] == "the") ++i;
  if (i >= words.size()) return false;
  const auto n = number_value(words[i]);
  // No listing is known here, so the largest count lets any positive number through.
  return n && number_is_referenced(text, std::numeric_limits<std::uint64_t>::max(), *n);
}

bool is_reference_task(std::string_view task, std::string_view user_text, std::span<const std::string> open_titles) {
  const auto trimmed = trim_white_space(task);
  // An exact open title is a name, even if it looks like a reference, as a task titled "item 2"
  // would.
  if (std::find(open_titles.begin(), open_titles.end(), trimmed) != open_titles.end()) return false;
  const auto words = request_words(task);
  // An empty task has no words to object and counts as a reference.
  const bool only_references = std::all_of(words.begin(), words.end(), [](const std::string& w) {
    if (in(kReferenceOnly, w) || ordinal_word_value(w)) return true;
    std::string_view digits = w;
    while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
    return number_value(digits).has_value();
  });
  if (only_references) return true;
  // Otherwise the task must be quoted from the user's text, ignoring case, and contain a position
  // beside a noun.
  return lower_case(user_text).find(lower_case(task)) != std::string::npos &&
         find_position_reference(words, ReferenceNouns::Task, false).has_value();
}

bool task_words_in_text(std::string_view task, std::string_view text) {
  const auto text_words = request_words(text);
  auto content = significant_words(task);
  // Position words are no evidence of the task's content; numbers are checked separately below.
  std::erase_if(content, [](const std::string& w) { return references_is_position_word(w); });
  if (!content.empty()) {
    if (text_words.empty()) return false;
    for (const auto& c : content) {
      if (std::none_of(text_words.begin(), text_words.end(), [&](const std::string& w) { return words_match(c, w); })) {
        return false;
      }
    }
  }
  for (const auto& w : request_words(task)) {
    if (!number_value(w)) continue;
    // Numbers must appear as the same word, so "+7" is not found in a text that says "7".
    if (std::find(text_words.begin(), text_words.end(), w) == text_words.end()) return false;
  }
  return true;
}

std::vector<std::string> todo_tool_titles(std::span<const records::ToolCall> calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    // Saves without a text title are skipped, so the result can be shorter than the number of save
    // calls.
    if (c.name != "save_to_do") continue;
    if (auto t = text_argument(c, "title")) out.push_back(std::move(*t));
  }
  return out;
}

RefineContext todo_refine_helper(std::span<const records::ToolCall> calls, std::string_view user_text,
                                 std::span<const records::Todo> todos) {
  RefineContext context;
  context.user_text = std::string{user_text};
  const bool completes = std::any_of(calls.begin(), calls.end(), [](const ToolCall& c) { return c.name == "complete_to_do"; });
  // Saves use just the user's text, so the rest of the context is built only when something is
  // completed.
  if (!completes) return context;

  const auto titles = todo_tool_titles(calls);
  if (titles.empty()) {
    context.request_words = std::string{user_text};
  } else {
    // Take the words of the titles being saved out of the user's text.
    auto words = request_words(user_text);
    // Keeps each significant word with its index in `words`, so a run found among these can be
    // mapped back to the full text.
    std::vector<std::pair<std::string, std::size_t>> content;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (!significant_words(words[i]).empty()) content.emplace_back(words[i], i);
    }
    std::vector<bool> emptied(words.size(), false);
    for (const auto& title : titles) {
      const auto title_words = significant_words(title);
      bool run_found = false;
      if (!title_words.empty() && title_words.size() <= content.size()) {
        // Continues after a match, so each occurrence of the title is removed.
        for (std::size_t s = 0; s + title_words.size() <= content.size(); ++s) {
          bool same = true;
          for (std::size_t k = 0; k < title_words.size() && same; ++k) same = content[s + k].first == title_words[k];
          if (!same) continue;
          run_found = true;
          // Also clears the filler between title words: if they stand at positions 1 and 3, word 2
          // goes too.
          for (std::size_t x = content[s].second; x <= content[s + title_words.size() - 1].second; ++x) emptied[x] = true;
        }
      }
      if (!run_found) context.all_titles_found = false;
    }
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
      // Cleared words still leave their space behind; request_words drops the empty pieces when
      // the text is split again.
      if (i > 0) joined += ' ';
      if (!emptied[i]) joined += words[i];
    }
    context.request_words = std::move(joined);
  }
  for (const auto& todo : todos) {
    if (todo.completed_at_ms) continue;
    // Stored in sanitized form, the form in which is_reference_task compares them with the trimmed
    // task.
    if (auto shown = sanitize_tool_text(todo.title)) context.open_titles.push_back(std::move(*shown));
  }
  return context;
}

std::expected<RefinedTodoCall, std::string> refine_todo_call(const records::ToolCall& call, const RefineContext& context,
                                                             std::uint64_t listing_count,
                                                             std::optional<std::string_view> numbered_title,
                                                             std::optional<LocalDateTime> now,
                                                             const TodoCallCounts& counts) {
  if (call.name == "list_to_dos") {
    RefinedList list;
    if (const auto filter = text_argument(call, "filter")) list.filter = parse_todo_filter(*filter);
    // A query that merely asks for the list in general is dropped, so it does not act as a search.
    if (auto query = text_argument(call, "query"); query && !is_generic_list_request(*query)) list.query = std::move(query);
    return list;
  }
  if (call.name == "save_to_do") return refine_save(call, context, now);
  if (call.name == "complete_to_do") return refine_complete(call, context, listing_count, numbered_title, counts);
  // An unknown tool gives its own name as the error.
  return std::unexpected(call.name);
}

}  // namespace avno::todo
