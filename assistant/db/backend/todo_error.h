// The refusal of a to-do change, carried by the chat store's `Refused` error. Each refusal has a
// fixed text and a command code beginning "refused.".
#pragma once

#include <cstddef>
#include <string>

namespace avno::todo {

struct TodoError {
  enum class Code {
    TodoChanged,         // "todo changed since it was read"
    TitleMissing,        // "todo title is missing"
    TitleTooLong,        // "todo title exceeds {max} characters"
    UndoStale,           // "todo changes can no longer be undone"
    OfferStale,          // "todo offer is stale"
    EarlierReplyStands,  // "an earlier reply to this message has active todo changes"
    NothingOffered,      // "reply has no offered todo changes"
    NothingChanged,      // "reply has no applied todo changes"
  };
  Code code;
  std::size_t max = 0;  // TitleTooLong: the character limit

  std::string text() const;
  // "refused.todo_changed", "refused.title_missing", ...
  std::string command_code() const;
  // The variant name, with the limit for TitleTooLong: "TitleTooLong { max: 200 }".
  std::string debug() const;
  bool operator==(const TodoError&) const = default;
};

}  // namespace avno::todo
