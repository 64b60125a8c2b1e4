/*
 * Reads and writes to-do items, their changes and stored tool turns as JSON, and builds the views
 * with camel-case keys. A stored turn passes through StoredTurnJson: parse_stored_turn folds its
 * four booleans into an undo state and an offer state, and serialize_stored_turn unfolds them
 * again. Those two functions must change together, or a saved turn comes back in another state.
 * The remaining functions pass their records directly to the json library under the schemas
 * defined here.
 */
#include "assistant/records/todo_records.h"

namespace avno::records {

using json::field;

namespace {

// The wire form of a tool turn: four booleans where memory holds two states.
struct StoredTurnJson {
  // Keep the member order: serialize_stored_turn fills this record by position, and two swapped
  // booleans would still compile.
  json::Uuid source_id;
  std::vector<records::ToolCall> calls;
  bool undone = false;
  bool confirmed = false;
  bool withdrawn = false;
  // Has meaning only together with undone; the reader ignores it otherwise.
  bool kept_edits = false;
  TodoTurnData todo;
};

const json::RecordSchema& json_schema(json::Tag<StoredTurnJson>) {
  using R = StoredTurnJson;
  // Every member is defaulted, so {} is a valid turn without calls. Messages call the record
  // "StoredTurn", not by the name of this helper type.
  static const json::RecordSchema schema{
      .name = "StoredTurn",
      .fields = {field<&R::source_id>("source_id", json::defaulted), field<&R::calls>("calls", json::defaulted),
                 field<&R::undone>("undone", json::defaulted), field<&R::confirmed>("confirmed", json::defaulted),
                 field<&R::withdrawn>("withdrawn", json::defaulted),
                 field<&R::kept_edits>("kept_edits", json::defaulted), field<&R::todo>("todo", json::defaulted)}};
  return schema;
}

}  // namespace

const json::RecordSchema& json_schema(json::Tag<Todo>) {
  static const json::RecordSchema schema{
      .name = "Todo",
      .fields = {field<&Todo::id>("id"), field<&Todo::title>("title"), field<&Todo::due_at_ms>("due_at_ms"),
                 field<&Todo::completed_at_ms>("completed_at_ms"), field<&Todo::created_at_ms>("created_at_ms"),
                 field<&Todo::updated_at_ms>("updated_at_ms"), field<&Todo::version>("version")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<TodoChange>) {
  static const json::RecordSchema schema{
      .name = "TodoChange", .fields = {field<&TodoChange::before>("before"), field<&TodoChange::after>("after")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<TodoTurnData>) {
  using R = TodoTurnData;
  // Each list may be missing on its own. A missing "proposed" reads as empty, which also means
  // that the turn has no offer.
  static const json::RecordSchema schema{
      .name = "TodoTurnData",
      .fields = {field<&R::responses>("responses", json::defaulted), field<&R::changes>("changes", json::defaulted),
                 field<&R::proposed>("proposed", json::defaulted), field<&R::shown>("shown", json::defaulted)}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<TodoView>) {
  static const json::RecordSchema schema{
      .name = "TodoView",
      .fields = {field<&TodoView::id>("id"), field<&TodoView::title>("title"), field<&TodoView::due_at_ms>("dueAtMs"),
                 field<&TodoView::completed_at_ms>("completedAtMs"), field<&TodoView::version>("version")}};
  return schema;
}

const json::EnumSchema& json_schema(json::Tag<ToolTurnUndo>) {
  static const json::EnumSchema schema =
      json::enumeration("ToolTurnUndo", {"none", "available", "undone", "partlyUndone", "stale"});
  return schema;
}

const json::EnumSchema& json_schema(json::Tag<ToolTurnConfirm>) {
  static const json::EnumSchema schema = json::enumeration("ToolTurnConfirm", {"none", "offered", "stale"});
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<ToolTurnView>) {
  static const json::RecordSchema schema{
      .name = "ToolTurnView",
      .fields = {field<&ToolTurnView::undo>("undo"), field<&ToolTurnView::confirm>("confirm"),
                 field<&ToolTurnView::can_retry>("canRetry")}};
  return schema;
}

json::Result<Todo> parse_todo_record(std::string_view text) { return json::from_text<Todo>(text); }

json::Result<StoredTurn> parse_stored_turn(std::string_view text) {
  auto wire = json::from_text<StoredTurnJson>(text);
  if (!wire) return std::unexpected(std::move(wire.error()));
  // Calls and to-do data are moved out of the wire record, so only its booleans are used from here
  // on. The undo and offer states start at their defaults and are set below only where the flags
  // call for it.
  StoredTurn turn{wire->source_id, std::move(wire->calls), std::move(wire->todo)};
  if (wire->undone) {
    turn.undo = wire->kept_edits ? TurnUndoState::undone_keeping_edits : TurnUndoState::undone;
  }
  if (!turn.todo.proposed.empty()) {
    // Confirmed wins if both flags are set. With neither set, the proposals count as still
    // offered.
    turn.offer = wire->confirmed   ? TurnOfferState::confirmed
                 : wire->withdrawn ? TurnOfferState::withdrawn
                                   : TurnOfferState::offered;
  }
  return turn;
}

std::string write_todo_record_json(const Todo& todo) { return json::to_text(todo); }
std::string write_todo_change_json(const TodoChange& change) { return json::to_text(change); }
std::string write_todo_turn_data_json(const TodoTurnData& data) { return json::to_text(data); }

std::string serialize_stored_turn(const StoredTurn& turn) {
  // Keeping edits sets two flags: undone_keeping_edits gives undone and kept_edits both true,
  // while plain undone leaves kept_edits false. An open offer has no flag of its own: confirmed
  // and withdrawn are both false, and the reader recognizes it by the non-empty proposals.
  const StoredTurnJson wire{turn.source_id,
                            turn.calls,
                            turn.undo != TurnUndoState::not_undone,
                            turn.offer == TurnOfferState::confirmed,
                            turn.offer == TurnOfferState::withdrawn,
                            turn.undo == TurnUndoState::undone_keeping_edits,
                            turn.todo};
  return json::to_text(wire);
}

TodoView todo_to_view(const Todo& todo) {
  // The id becomes text, and the creation and update times are left out. The version goes along
  // unchanged.
  return TodoView{todo.id.to_string(), todo.title, todo.due_at_ms, todo.completed_at_ms, todo.version};
}

std::string write_todo_view_json(const TodoView& view) { return json::to_text(view); }
std::string serialize_todo_view(const TodoView& view) { return json::to_text(view); }
std::string serialize_todo_list(const std::vector<TodoView>& views) { return json::to_text(views); }
std::string write_tool_turn_view_json(const ToolTurnView& view) { return json::to_text(view); }
std::string serialize_tool_turn_view(const ToolTurnView& view) { return json::to_text(view); }

// A std::map iterates in key order, so equal maps give the same text however they were filled.
std::string tool_turn_statuses_to_json(const std::map<std::string, ToolTurnView>& views) {
  return json::to_text(views);
}

}  // namespace avno::records
