#pragma once
// The to-do records and the tool turns in which replies change them.
//
// Stored (JSON text, encrypted by the chat store): `Todo` and `StoredTurn`, with `TodoChange`
// and `TodoTurnData` inside. All open: unknown keys are skipped, and so lost on the next write.
// A `StoredTurn` is normalised on writing: its four wire booleans become two states in memory.
// Answered: `TodoView` (a to-do for the front end) and `ToolTurnView` (what the user can still
// do with a turn). All writers are compact and never fail. Times are milliseconds since the
// Unix epoch.

#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records/tool_records.h"
#include "libs/json/schema.h"

namespace avno::records {

struct Todo {
  json::Uuid id;
  std::string title;
  std::optional<std::int64_t> due_at_ms;
  std::optional<std::int64_t> completed_at_ms;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  std::uint64_t version = 0;
  friend bool operator==(const Todo&, const Todo&) = default;
};

// Whether a stored to-do still matches a recorded before- or after-state: the same title, due
// time and completion. Id, creation and update times and version are left out, so a to-do that
// was rewritten with the same content (completed and reopened, say) still counts as unchanged.
inline bool same_todo_content(const Todo& a, const Todo& b) {
  return a.title == b.title && a.due_at_ms == b.due_at_ms && a.completed_at_ms == b.completed_at_ms;
}

// One change: the to-do before (absent: created) and after (absent: none left).
struct TodoChange {
  std::optional<Todo> before;
  std::optional<Todo> after;
  friend bool operator==(const TodoChange&, const TodoChange&) = default;
};

struct TodoTurnData {
  std::vector<std::string> responses;
  std::vector<TodoChange> changes;   // applied, in order
  std::vector<TodoChange> proposed;  // offered only
  std::vector<json::Uuid> shown;
  friend bool operator==(const TodoTurnData&, const TodoTurnData&) = default;
};

enum class TurnUndoState : std::uint8_t { not_undone, undone, undone_keeping_edits };
enum class TurnOfferState : std::uint8_t { no_offer, offered, withdrawn, confirmed };

// A tool turn in memory.
struct StoredTurn {
  json::Uuid source_id;  // the message the reply answers; nil when not given
  std::vector<records::ToolCall> calls;
  TodoTurnData todo;
  TurnUndoState undo = TurnUndoState::not_undone;
  TurnOfferState offer = TurnOfferState::no_offer;
  friend bool operator==(const StoredTurn&, const StoredTurn&) = default;
};

struct TodoView {
  std::string id;
  std::string title;
  std::optional<std::int64_t> due_at_ms;
  std::optional<std::int64_t> completed_at_ms;
  std::uint64_t version = 0;
};

enum class ToolTurnUndo : std::uint8_t { none, available, undone, partly_undone, stale };
enum class ToolTurnConfirm : std::uint8_t { none, offered, stale };

struct ToolTurnView {
  ToolTurnUndo undo = ToolTurnUndo::none;
  ToolTurnConfirm confirm = ToolTurnConfirm::none;
  bool can_retry = true;
  friend bool operator==(const ToolTurnView&, const ToolTurnView&) = default;
};

// ---- Reading (the whole text must be the record; errors carry " at line L column C") ---------

json::Result<Todo> parse_todo_record(std::string_view text);
json::Result<StoredTurn> parse_stored_turn(std::string_view text);

// ---- Writing ------------------------------------------------------------------------------

std::string write_todo_record_json(const Todo& todo);
std::string write_todo_change_json(const TodoChange& change);
std::string write_todo_turn_data_json(const TodoTurnData& data);
std::string serialize_stored_turn(const StoredTurn& turn);
TodoView todo_to_view(const Todo& todo);
std::string write_todo_view_json(const TodoView& view);
std::string serialize_todo_view(const TodoView& view);
std::string serialize_todo_list(const std::vector<TodoView>& views);  // "[]" when empty
std::string write_tool_turn_view_json(const ToolTurnView& view);
std::string serialize_tool_turn_view(const ToolTurnView& view);
// {"<reply id>":<view>,...}; "{}" when empty.
std::string tool_turn_statuses_to_json(const std::map<std::string, ToolTurnView>& views);

// ---- Deriving a turn's view ---------------------------------------------------------------

// The two checks of the to-do rules that a derivation runs against the stored to-dos; each
// answers whether the change(s) still describe what is stored, or the store's error.
template <class C>
concept TodoTurnChecks = requires(C& c, const TodoChange& change, const std::vector<TodoChange>& changes) {
  { c.reload_todo_for_change(change) } -> std::same_as<std::expected<bool, typename C::Error>>;
  { c.check_todo_changes_current(changes) } -> std::same_as<std::expected<bool, typename C::Error>>;
};

// The view of `turn`; the first failing check ends it with that check's error.
template <TodoTurnChecks C>
std::expected<ToolTurnView, typename C::Error> derive_tool_turn_view(const StoredTurn& turn, C& checks) {
  ToolTurnView view;
  if (turn.todo.changes.empty()) {
    view.undo = ToolTurnUndo::none;
  } else if (turn.undo == TurnUndoState::undone) {
    view.undo = ToolTurnUndo::undone;
  } else if (turn.undo == TurnUndoState::undone_keeping_edits) {
    view.undo = ToolTurnUndo::partly_undone;
  } else {
    view.undo = ToolTurnUndo::stale;
    for (const TodoChange& change : turn.todo.changes) {
      if (!change.after) continue;  // a change that left no to-do is never current
      auto current = checks.reload_todo_for_change(change);
      if (!current) return std::unexpected(std::move(current.error()));
      if (*current) {
        view.undo = ToolTurnUndo::available;
        break;
      }
    }
  }
  switch (turn.offer) {
    case TurnOfferState::no_offer:
    case TurnOfferState::confirmed: view.confirm = ToolTurnConfirm::none; break;
    case TurnOfferState::withdrawn: view.confirm = ToolTurnConfirm::stale; break;
    case TurnOfferState::offered: {
      auto current = checks.check_todo_changes_current(turn.todo.proposed);
      if (!current) return std::unexpected(std::move(current.error()));
      view.confirm = *current ? ToolTurnConfirm::offered : ToolTurnConfirm::stale;
      break;
    }
  }
  view.can_retry = view.undo != ToolTurnUndo::available;
  return view;
}

const json::RecordSchema& json_schema(json::Tag<Todo>);
const json::RecordSchema& json_schema(json::Tag<TodoChange>);
const json::RecordSchema& json_schema(json::Tag<TodoTurnData>);
const json::RecordSchema& json_schema(json::Tag<TodoView>);
const json::EnumSchema& json_schema(json::Tag<ToolTurnUndo>);
const json::EnumSchema& json_schema(json::Tag<ToolTurnConfirm>);
const json::RecordSchema& json_schema(json::Tag<ToolTurnView>);

}  // namespace avno::records
