// The user's message cut into request clauses, and the tests built on them: whether a clause
// asks to edit a to-do (which no to-do tool can do), whether a text names a title, whether a
// model's task name has any support in the message.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records/todo_records.h"

namespace avno::todo {

struct TodoClause {
  std::vector<std::string> words;  // lowercased; leading politeness words dropped; "quoted" for a quotation
  std::string_view text;           // the clause as typed, a view into the message
  bool continues_title = false;    // only the rest of a to-do title that began in an earlier clause
};

// Due-time vocabulary: one word, or a text all of whose words are such words.
bool is_time_word(std::string_view word_or_text);
// 1 to 10 for "first"/"1st" ... "tenth"/"10th".
std::optional<unsigned> ordinal_word_value(std::string_view word);
// Whether the text after an edit verb names a listed task by position (an ordinal or a number).
bool text_refers_by_position(std::string_view text);

// The request clauses of a message, in order; the titles of `todos` mark continuations.
std::vector<TodoClause> split_todo_clauses(std::string_view message, std::span<const records::Todo> todos);

// Whether the text names the title's key words; `excluded` words are ignored on both sides.
bool title_named_in_text(std::string_view title, std::string_view text,
                         const std::function<bool(std::string_view)>& excluded);

// Whether some clause asks to edit, move, rename or delete an existing to-do.
bool asks_to_edit_todos(std::string_view message, std::span<const records::Todo> todos);

// Whether a completion's task name finds no support in the user's message.
bool task_unsupported_by_message(std::string_view task, std::string_view message);

}  // namespace avno::todo
