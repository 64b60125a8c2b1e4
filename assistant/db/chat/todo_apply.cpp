/*
 * Carries out a reply's to-do calls in two stages. The calls are first planned against the to-dos
 * the reply saw, and that plan is then held against the stored ones, by planning again or by
 * comparing versions. Only a plan that survives is rendered and either written or kept as an
 * offer. Writes go straight to the caller's connection, so after an error the caller has to roll
 * back.
 */
#include "assistant/db/chat/todo_apply.h"

#include <algorithm>

#include "assistant/db/chat/todo_store.h"
#include "assistant/todo/todo_clauses.h"
#include "assistant/todo/todo_plan.h"
#include "assistant/todo/todo_reply.h"

namespace avno::db {
namespace {

DbResult<todo::TodoPlan> plan(const TodoApplyInput& input, std::vector<records::Todo> todos,
                              const todo::TodoIdSupplier& ids) {
  const todo::TodoPlanInput in{input.calls, input.user_text, input.previous_shown, input.now_ms, input.zone,
                               input.call_probability};
  auto planned = todo::plan_todo_calls(in, std::move(todos), ids.fresh());
  if (!planned) return std::unexpected(ChatDbError::unsupported_operation("Unknown To Do call " + planned.error()));
  return std::move(*planned);
}

// Which check keeps the plan honest: a re-plan (because a listing was shown, or a completion
// failed) or the version check of the changed to-dos.
enum class Replan { None, Listing, FailedCompletion };

// A completion that did not succeed wins over a listing, because it asks for the stricter
// comparison, in which the responses have to agree too.
Replan replan_reason(std::span<const records::ToolCall> calls, const todo::TodoPlan& plan) {
  const std::size_t n = std::min(plan.calls.size(), plan.responses.size());
  for (std::size_t i = 0; i < n; ++i)
    if (plan.calls[i].name == "complete_to_do" && !std::holds_alternative<todo::response::Completed>(plan.responses[i]))
      return Replan::FailedCompletion;
  const bool listed = std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.name == "list_to_dos"; });
  return listed ? Replan::Listing : Replan::None;
}

}  // namespace

DbResult<ReplyTodoOutcome> apply_todo_tool_calls(ChatDb& db, SqliteConnection& connection, const TodoApplyInput& input) {
  // One supplier serves both plans, whose changes are compared for equality further down.
  const todo::TodoIdSupplier ids([&db] { return db.new_uuid(); });
  auto chosen = plan(input, {input.snapshot.begin(), input.snapshot.end()}, ids);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  const Replan reason = replan_reason(input.calls, *chosen);
  if (reason != Replan::None) {
    auto stored = list_todo_records_tx(connection, db.key());
    if (!stored) return std::unexpected(std::move(stored.error()));
    auto again = plan(input, std::move(*stored), ids);
    if (!again) return std::unexpected(std::move(again.error()));
    // After a listing only the changes have to agree. Responses may differ, and the newer plan
    // replaces the first, so the reply is rendered from the stored to-dos.
    if (again->changes != chosen->changes) return std::unexpected(ChatDbError::conversation_changed());
    if (reason == Replan::FailedCompletion && again->responses != chosen->responses)
      return std::unexpected(ChatDbError::conversation_changed());
    chosen = std::move(again);
  } else if (!chosen->changes.empty()) {
    auto stored = list_todo_records_tx(connection, db.key());
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (todo::asks_to_edit_todos(input.user_text, *stored)) return std::unexpected(ChatDbError::conversation_changed());
    for (const auto& change : chosen->changes) {
      // A change without `before` has no earlier version to compare.
      if (!change.before) continue;
      auto current = get_todo_record_tx(connection, db.key(), change.before->id);
      if (!current) return std::unexpected(std::move(current.error()));
      // If the plan was made from version 4 and the store now holds version 5, or no longer has
      // the to-do, writing would overwrite or revive something the reply never saw.
      if (!*current || (*current)->version != change.before->version)
        return std::unexpected(ChatDbError::conversation_changed());
    }
  }

  ReplyTodoOutcome out;
  // `zone` is dereferenced here, so the caller has to set it even though the field starts out
  // null.
  out.text = todo::render_todo_reply(chosen->responses, chosen->proposed, *input.zone);
  out.todo.responses = todo::render_todo_responses(chosen->responses, chosen->proposed, *input.zone);
  // A reply that lists nothing passes on the earlier listing, so that a later message can still
  // refer to it.
  out.todo.shown = chosen->shown ? std::move(*chosen->shown) : input.previous_shown;
  // An offer keeps its changes in the turn and writes none of them; otherwise they are written
  // first and then recorded as made.
  if (chosen->proposed) {
    out.todo.proposed = std::move(chosen->changes);
  } else {
    for (const auto& change : chosen->changes)
      if (change.after)
        if (auto written = upsert_todo_record_tx(connection, db.key(), *change.after); !written)
          return std::unexpected(std::move(written.error()));
    out.todo.changes = std::move(chosen->changes);
  }
  out.calls = std::move(chosen->calls);
  return out;
}

}  // namespace avno::db
