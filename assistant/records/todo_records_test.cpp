/*
 * Pins the exact JSON text of to-do records and tool turns in both directions, and the view
 * derived from a turn. The record tests pass literal texts through the parsers and compare the
 * re-written text or the error message with its column, so key order, null handling and wording
 * are all part of the contract. The view tests put FakeChecks, with fixed answers per row, in
 * place of the store and compare the serialized view.
 */
#include "assistant/records/todo_records.h"

#include <gtest/gtest.h>

#include <set>

#include "assistant/records/record_test_support.h"

namespace avno::records {
namespace {

using testing::Case;

// The written form of an id: lower case with hyphens, 36 characters. Another length would shift
// the columns expected below, such as 93 in the missing-version case.
const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// A to-do without its two optional times. With a 36-character id the text is 112 characters long,
// which is why the x after a space is refused at column 114.
std::string todo_text(const std::string& id) {
  return R"({"id":")" + id + R"(","title":"Buy milk","created_at_ms":5,"updated_at_ms":5,"version":1})";
}

// The braced upper-case id and the one without hyphens read as the same value, so all three inputs
// must give one written text. The view differs from the stored form: camelCase keys, and no
// creation or update time.
TEST(Todo, ReadsIdFormsAndWritesAbsentTimesAsNull) {
  const std::string written = R"({"id":")" + kId +
                              R"(","title":"Buy milk","due_at_ms":null,"completed_at_ms":null,"created_at_ms":5,"updated_at_ms":5,"version":1})";
  for (const std::string& id : {kId, std::string("{67E55044-10B1-426F-9247-BB680E5FE0C8}"), std::string("67e5504410b1426f9247bb680e5fe0c8")}) {
    auto todo = parse_todo_record(todo_text(id));
    ASSERT_TRUE(todo) << todo.error().text();
    EXPECT_EQ(write_todo_record_json(*todo), written);
    EXPECT_EQ(serialize_todo_view(todo_to_view(*todo)),
              R"({"id":")" + kId + R"(","title":"Buy milk","dueAtMs":null,"completedAtMs":null,"version":1})");
  }
}

// Columns count from 1 and point at the character where the refusal became certain: the closing
// brace for a missing field, the last digit for a bad number, the end of the second key for a
// duplicate. For example, {"version":1.5 is 14 characters long, hence column 14. In the array form
// the optional times still take a place each, as null, so six elements leave none for the version.
TEST(Todo, RefusalsCarryTheirPosition) {
  const Case cases[] = {
      {R"({"id":")" + kId + R"(","title":"t","created_at_ms":1,"updated_at_ms":1})", "missing field `version` at line 1 column 93"},
      {R"({"id":")" + kId + R"(","title":"t","created_at_ms":1,"updated_at_ms":1,"version":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 105"},
      {R"({"version":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 14"},
      {R"({"created_at_ms":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 36"},
      {R"({"title":"a","title":"b"})", "duplicate field `title` at line 1 column 20"},
      {todo_text(kId) + " x", "trailing characters at line 1 column 114"},
      {R"([")" + kId + R"(","t",null,null,1,1])", "invalid length 6, expected struct Todo with 7 elements at line 1 column 58"},
      {R"([")" + kId + R"(","t",null,null,1,1,1,])", "trailing comma at line 1 column 61"},
  };
  for (const Case& c : cases) EXPECT_EQ(testing::text_error<Todo>(c.input), c.expected) << c.input;
  // Only the start is compared; the detail after the prefix is left open.
  const std::string bad_id = testing::text_error<Todo>(R"({"id":"abc"})");
  EXPECT_EQ(bad_id.rfind("UUID parsing failed: ", 0), 0u) << bad_id;
}

// An empty message stands for a successful read. As an object a change may leave out either side,
// but the array form needs both places filled, if only with null.
TEST(TodoChange, BothSidesOptionalButPresentInArrays) {
  EXPECT_EQ(testing::text_error<TodoChange>("[null,null]"), "");
  EXPECT_EQ(testing::text_error<TodoChange>("{}"), "");
  EXPECT_EQ(testing::text_error<TodoChange>("[]"), "invalid length 0, expected struct TodoChange with 2 elements at line 1 column 2");
  auto todo = parse_todo_record(todo_text(kId));
  EXPECT_EQ(write_todo_change_json(TodoChange{std::nullopt, *todo}),
            R"({"before":null,"after":)" + write_todo_record_json(*todo) + "}");
}

// Shows how the four stored booleans collapse into two states and come back out. kept_edits counts
// only together with undone; confirmed and withdrawn count only when something is proposed, and
// confirmed wins if both are set. So that pair is written as two falses without a proposal, and as
// confirmed alone with one.
TEST(StoredTurn, DefaultsAndNormalisationOnWrite) {
  const std::string empty_written =
      R"({"source_id":"00000000-0000-0000-0000-000000000000","calls":[],"undone":false,"confirmed":false,"withdrawn":false,"kept_edits":false,"todo":{"responses":[],"changes":[],"proposed":[],"shown":[]}})";
  // A change with neither side is still an entry, so a proposed list holding it is not empty and
  // the offer state survives.
  const std::string one_change = R"({"before":null,"after":null})";
  const Case cases[] = {
      {"{}", empty_written},
      {"[]", empty_written},
      {R"({"kept_edits":true})", empty_written},
      {R"({"confirmed":true,"withdrawn":true})", empty_written},
      {R"({"undone":true,"kept_edits":true})",
       R"({"source_id":"00000000-0000-0000-0000-000000000000","calls":[],"undone":true,"confirmed":false,"withdrawn":false,"kept_edits":true,"todo":{"responses":[],"changes":[],"proposed":[],"shown":[]}})"},
      {R"({"confirmed":true,"withdrawn":true,"todo":{"proposed":[)" + one_change + "]}}",
       R"({"source_id":"00000000-0000-0000-0000-000000000000","calls":[],"undone":false,"confirmed":true,"withdrawn":false,"kept_edits":false,"todo":{"responses":[],"changes":[],"proposed":[)" +
           one_change + R"(],"shown":[]}})"},
      {R"({"calls":[{"name":"t","arguments":{"b":1,"a":"x"},"more":1}],"source_id":")" + kId + R"("})",
       R"({"source_id":")" + kId +
           R"(","calls":[{"name":"t","arguments":{"a":"x","b":1}}],"undone":false,"confirmed":false,"withdrawn":false,"kept_edits":false,"todo":{"responses":[],"changes":[],"proposed":[],"shown":[]}})"},
      {R"({"todo":null})", "invalid type: null, expected struct TodoTurnData at line 1 column 12"},
      {R"({"calls":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {"[null,[],false,false,false,false,{},1]", "invalid type: null, expected a formatted UUID string at line 1 column 5"},
      {R"([")" + kId + R"(",[],false,false,false,false,{},1])", "trailing characters at line 1 column 70"},
  };
  // One table covers success and failure, since the re-written text and the error message are both
  // plain strings. The last row stops at column 70, the comma after the seventh member, because an
  // eighth has no place.
  for (const Case& c : cases) {
    auto turn = parse_stored_turn(c.input);
    EXPECT_EQ(turn ? serialize_stored_turn(*turn) : turn.error().text(), c.expected) << c.input;
  }
  auto offered = parse_stored_turn(R"({"withdrawn":true,"todo":{"proposed":[{}]}})");
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->offer, TurnOfferState::withdrawn);
}

// Checks that answer from fixed sets, counting calls.
struct FakeChecks {
  using Error = std::string;
  std::set<std::string> current_titles;  // an applied change is current when its after-title is here
  // Returned for whatever changes are passed in; an unexpected value makes the offer check fail.
  std::expected<bool, Error> offers_current = true;
  int reloads = 0;
  // Dereferences after without testing it, and so relies on derive_tool_turn_view skipping changes
  // that left no to-do. The title "broken" plays a store error.
  std::expected<bool, Error> reload_todo_for_change(const TodoChange& c) {
    ++reloads;
    if (c.after->title == "broken") return std::unexpected("store failed");
    return current_titles.contains(c.after->title);
  }
  std::expected<bool, Error> check_todo_changes_current(const std::vector<TodoChange>&) { return offers_current; }
};

// A creation with just the title set, which is all FakeChecks looks at.
TodoChange change_to(const std::string& title) {
  Todo t;
  t.title = title;
  return TodoChange{std::nullopt, t};
}

TEST(ToolTurnView, DerivedFromTheTurnAndTheChecks) {
  struct Row {
    const char* name;
    StoredTurn turn;
    FakeChecks checks;
    std::string expected;
  };
  StoredTurn applied;
  // The first change has no after and must be passed over without a reload. With b current, a
  // answers false and b then answers true, which makes undo available and turns canRetry off.
  applied.todo.changes = {TodoChange{}, change_to("a"), change_to("b")};
  StoredTurn undone = applied;
  undone.undo = TurnUndoState::undone;
  StoredTurn partly = applied;
  partly.undo = TurnUndoState::undone_keeping_edits;
  StoredTurn offered;
  offered.todo.proposed = {change_to("p")};
  offered.offer = TurnOfferState::offered;
  StoredTurn withdrawn = offered;
  withdrawn.offer = TurnOfferState::withdrawn;
  StoredTurn confirmed = offered;
  confirmed.offer = TurnOfferState::confirmed;
  // The undone and partly rows keep a current title to show that a recorded undo outranks the
  // checks. A "never asked" error would show up as the result if a withdrawn or confirmed offer
  // were checked at all.
  std::vector<Row> rows = {
      {"nothing", StoredTurn{}, {}, R"({"undo":"none","confirm":"none","canRetry":true})"},
      {"all stale", applied, {}, R"({"undo":"stale","confirm":"none","canRetry":true})"},
      {"one current", applied, {{"b"}}, R"({"undo":"available","confirm":"none","canRetry":false})"},
      {"undone", undone, {{"a"}}, R"({"undo":"undone","confirm":"none","canRetry":true})"},
      {"partly", partly, {{"a"}}, R"({"undo":"partlyUndone","confirm":"none","canRetry":true})"},
      {"offered", offered, {}, R"({"undo":"none","confirm":"offered","canRetry":true})"},
      {"offer stale", offered, {{}, false}, R"({"undo":"none","confirm":"stale","canRetry":true})"},
      {"withdrawn", withdrawn, {{}, std::unexpected("never asked")}, R"({"undo":"none","confirm":"stale","canRetry":true})"},
      {"confirmed", confirmed, {{}, std::unexpected("never asked")}, R"({"undo":"none","confirm":"none","canRetry":true})"},
      {"offer check fails", offered, {{}, std::unexpected("store failed")}, "error: store failed"},
  };
  for (auto& row : rows) {
    auto view = derive_tool_turn_view(row.turn, row.checks);
    EXPECT_EQ(view ? serialize_tool_turn_view(*view) : "error: " + view.error(), row.expected) << row.name;
  }
  StoredTurn failing;
  // The failing change stands before a current one: a single reload shows that the error ends the
  // loop instead of being passed over for a later success.
  failing.todo.changes = {change_to("broken"), change_to("a")};
  FakeChecks checks{{"a"}};
  auto view = derive_tool_turn_view(failing, checks);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), "store failed");
  EXPECT_EQ(checks.reloads, 1);
}

TEST(TodoAnswers, ListsAndStatuses) {
  EXPECT_EQ(serialize_todo_list({}), "[]");
  EXPECT_EQ(tool_turn_statuses_to_json({}), "{}");
  EXPECT_EQ(tool_turn_statuses_to_json({{kId, ToolTurnView{ToolTurnUndo::available, ToolTurnConfirm::offered, false}}}),
            R"({")" + kId + R"(":{"undo":"available","confirm":"offered","canRetry":false}})");
}

}  // namespace
}  // namespace avno::records
