/*
 * Turns a refused to-do change into a sentence, a command code and a debug form. Variant names and
 * codes share one table, while the sentences have their own switch, so a new enumerator needs an
 * entry in both. The character limit is used only for a title that is too long.
 */
#include "assistant/db/backend/todo_error.h"

#include <fmt/format.h>

namespace avno::todo {
namespace {

struct Names {
  const char* variant;
  const char* code;
};

// The switch has no default, so a compiler can warn about an unhandled enumerator. The last return
// serves values outside the enumeration. The pointers refer to string literals and never expire.
Names names_of(TodoError::Code code) {
  switch (code) {
    case TodoError::Code::TodoChanged: return {"TodoChanged", "refused.todo_changed"};
    case TodoError::Code::TitleMissing: return {"TitleMissing", "refused.title_missing"};
    case TodoError::Code::TitleTooLong: return {"TitleTooLong", "refused.title_too_long"};
    case TodoError::Code::UndoStale: return {"UndoStale", "refused.undo_stale"};
    case TodoError::Code::OfferStale: return {"OfferStale", "refused.offer_stale"};
    case TodoError::Code::EarlierReplyStands:
      return {"EarlierReplyStands", "refused.earlier_reply_stands"};
    case TodoError::Code::NothingOffered: return {"NothingOffered", "refused.nothing_offered"};
    case TodoError::Code::NothingChanged: return {"NothingChanged", "refused.nothing_changed"};
  }
  return {"TodoChanged", "refused.todo_changed"};
}

}  // namespace

std::string TodoError::text() const {
  switch (code) {
    case Code::TodoChanged: return "todo changed since it was read";
    case Code::TitleMissing: return "todo title is missing";
    case Code::TitleTooLong: return fmt::format("todo title exceeds {} characters", max);
    case Code::UndoStale: return "todo changes can no longer be undone";
    case Code::OfferStale: return "todo offer is stale";
    case Code::EarlierReplyStands: return "an earlier reply to this message has active todo changes";
    case Code::NothingOffered: return "reply has no offered todo changes";
    case Code::NothingChanged: return "reply has no applied todo changes";
  }
  // Same fallback as in names_of, so sentence and code agree.
  return "todo changed since it was read";
}

std::string TodoError::command_code() const { return names_of(code).code; }

std::string TodoError::debug() const {
  // Doubled braces print as single ones in fmt.
  if (code == Code::TitleTooLong) return fmt::format("TitleTooLong {{ max: {} }}", max);
  return names_of(code).variant;
}

}  // namespace avno::todo
