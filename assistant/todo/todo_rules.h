// The rules of what a to-do may hold and how the list is ordered. Pure functions; callable from
// any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/db/backend/todo_error.h"
#include "assistant/records/todo_records.h"

namespace avno::todo {

inline constexpr std::size_t kMaxTitleChars = 200;

// A title cleaned for storing: runs of white space collapsed to one blank; white space and
// straight or curly double quotes trimmed at both ends, full stops at the end only; the first
// character upper-cased with its full mapping. None when nothing is left.
std::optional<std::string> normalize_todo_title(std::string_view title);

// The title as stored: normalised as above. Refuses `TitleMissing` when nothing is left and `TitleTooLong`
// (with the limit) when more than 200 characters (Unicode scalar values) remain. Invalid UTF-8
// sequences count as one character each and are kept as they are.
std::expected<std::string, TodoError> validate_todo_title(std::string_view title);

// Strict weak order of the list: open before completed; open by due time ascending (undated
// last); completed by completion time descending; then by creation time. Use with a stable
// sort so that full ties keep their order.
bool todo_list_order(const records::Todo& a, const records::Todo& b);

}  // namespace avno::todo
