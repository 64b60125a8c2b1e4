// Two readers of the user's message: whether it asks to add or to complete a to-do, and
// whether one of its words refers to a listed task by position ("the second one", "task 4").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assistant/records/todo_records.h"

namespace avno::todo {

struct TodoIntents {
  bool add_requested = false;
  bool complete_requested = false;
  friend bool operator==(const TodoIntents&, const TodoIntents&) = default;
};

TodoIntents detect_todo_intents(std::string_view message, std::span<const records::Todo> todos);

// A reference to a listed task: its 1-based position, or the last one.
struct TaskReference {
  enum class Kind { Ordinal, Last } kind = Kind::Ordinal;
  std::uint64_t number = 0;
  friend bool operator==(const TaskReference&, const TaskReference&) = default;
};

// A digit string (optional "+") or, unless `digits_only` or the word is "a"/"an", a count word.
std::optional<std::uint64_t> parse_task_number(std::string_view word, bool digits_only);
// Whether a neighbouring word (absent: none) may stand next to a task reference.
bool allows_reference(std::optional<std::string_view> word);

// The reference made by `words[i]` (`refine_words` of the message), keeping time expressions
// ("by the second", "last week") from counting.
std::optional<TaskReference> classify_reference_word(std::span<const std::string> words, std::size_t i);

}  // namespace avno::todo
