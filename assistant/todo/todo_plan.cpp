/*
 * Turns the model's to-do calls into a plan: the answers, the changes to store and the calls in
 * refined form, without storing anything itself. Repeated completions are dropped first, then each
 * call is refined and run in order on a working copy of the to-dos, so a later call sees what an
 * earlier one did. Task numbers resolve against the latest listing, which starts as the one
 * previously shown and is replaced whenever a call lists. The listing signature at the end lets
 * two plans be compared by the tasks they show.
 */
#include "assistant/todo/todo_plan.h"

#include <algorithm>

#include "assistant/todo/due_words.h"
#include "assistant/todo/task_references.h"
#include "assistant/todo/todo_candidates.h"
#include "assistant/todo/todo_clauses.h"
#include "assistant/todo/todo_rules.h"
#include "assistant/todo/todo_tools.h"
#include "assistant/todo/todo_words.h"

namespace avno::todo {
namespace {

using records::Todo;
using records::TodoChange;
using records::ToolCall;

// The first `limit` characters (lead bytes counted) of UTF-8 text.
std::string first_chars(std::string text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes are passed over, so the cut falls before a lead byte and never inside a
    // character. With limit 2, "aéb" is cut at byte 3 and leaves "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == limit) {
      text.resize(i);
      break;
    }
  }
  return text;
}

std::optional<std::int64_t> plan_integer_argument(const ToolCall& call, std::string_view name) {
  const auto it = call.arguments.find(std::string{name});
  if (it == call.arguments.end()) return std::nullopt;
  // A number given as text or as a fraction isn't accepted and reads as absent.
  if (const auto* n = std::get_if<std::int64_t>(&it->second.value)) return *n;
  return std::nullopt;
}

// A completion repeated within one listing window is dropped; a listing opens a new window.
std::vector<ToolCall> keep_calls(std::span<const ToolCall> calls) {
  std::vector<ToolCall> kept;
  // Index in `kept` where the current window begins. Completing 1, 1, listing, then completing 1
  // again keeps the first and the last: after the listing, number 1 may be another task.
  std::size_t window = 0;
  for (const auto& call : calls) {
    if (call.name == "complete_to_do") {
      const bool repeated = std::any_of(kept.begin() + static_cast<std::ptrdiff_t>(window), kept.end(), [&](const ToolCall& k) {
        return k.name == "complete_to_do" && k.arguments == call.arguments;
      });
      if (repeated) continue;
    }
    kept.push_back(call);
    if (call.name == "list_to_dos") window = kept.size();
  }
  return kept;
}

bool number_only_completion(const ToolCall& call) {
  if (call.name != "complete_to_do" || !plan_integer_argument(call, "number")) return false;
  const auto task = call.arguments.find("task");
  // A task argument that isn't a string doesn't count as a name.
  return task == call.arguments.end() || !std::holds_alternative<std::string>(task->second.value);
}

std::vector<TodoCallCounts> call_counts(std::span<const ToolCall> kept) {
  const auto total = static_cast<std::size_t>(std::count_if(kept.begin(), kept.end(), number_only_completion));
  const auto completions = static_cast<std::size_t>(
      std::count_if(kept.begin(), kept.end(), [](const ToolCall& c) { return c.name == "complete_to_do"; }));
  std::vector<TodoCallCounts> counts;
  std::size_t before = 0;
  for (const auto& call : kept) {
    // Pushed before the increment, so a call doesn't count itself. A listing followed by
    // completions of 1 and 2 gives the leading counts 0, 0, 1, each with totals 2 and 2.
    counts.push_back({before, total, completions});
    if (number_only_completion(call)) ++before;
  }
  return counts;
}

// The pointer goes into the vector and is invalid once a save appends to it, so use it at once and
// don't keep it across calls.
Todo* find_todo(std::vector<Todo>& todos, const json::Uuid& id) {
  const auto it = std::find_if(todos.begin(), todos.end(), [&](const Todo& t) { return t.id == id; });
  return it == todos.end() ? nullptr : &*it;
}

// A later change of a to-do folds into the earlier change of the same to-do.
void merge_change(std::vector<TodoChange>& changes, TodoChange change) {
  // A change with no earlier state is a creation and can't fold into anything.
  if (change.before) {
    for (auto& earlier : changes)
      if (earlier.after && earlier.after->id == change.before->id) {
        // The earlier `before` stays, so the entry spans the whole way: saving and then completing
        // a to-do yields one creation that is already completed.
        earlier.after = std::move(change.after);
        return;
      }
  }
  changes.push_back(std::move(change));
}

// Built with a braced list, so the member order must match the initializer in plan_todo_calls.
struct Planner {
  const TodoPlanInput& input;
  std::vector<Todo> todos;
  TodoIdSupplier ids;
  // Ids in displayed order; task number n means entry n - 1.
  std::vector<json::Uuid> listing;
  TodoPlan plan;

  TodoResponse save(const RefinedSave& call) {
    const auto normalized = call.title ? normalize_todo_title(*call.title) : std::nullopt;
    // Returns before an id is drawn or a to-do is created.
    if (!normalized) return response::MissingTitle{};
    response::Saved saved{first_chars(*normalized, kMaxTitleChars), std::nullopt, {}};
    switch (call.due_kind) {
      case RefinedSave::Due::NotGiven: break;
      case RefinedSave::Due::Resolved:
        // The date can still fail to map to an instant. The to-do is then saved without a due
        // time, and the note carries the user's wording.
        saved.due_at_ms = local_datetime_to_epoch_ms(*call.due, input.now_ms, *input.zone);
        if (!saved.due_at_ms) {
          saved.note = {DueNote::Kind::Unreadable, 0, call.due_text.value_or("")};
        } else if (const auto* at = std::get_if<DueAt>(&*call.due); at && at->default_time) {
          saved.note = {DueNote::Kind::AssumedTime, local_now(*saved.due_at_ms, *input.zone).second_of_day, {}};
        } else {
          saved.note = {DueNote::Kind::Parsed, 0, {}};
        }
        break;
      case RefinedSave::Due::Unreadable: saved.note = {DueNote::Kind::Unreadable, 0, call.due_text.value_or("")}; break;
    }
    Todo created{ids.next(), saved.title, saved.due_at_ms, std::nullopt, input.now_ms, input.now_ms, 1};
    // Added to the working copy as well, so that later calls in this plan can list or complete it.
    todos.push_back(created);
    merge_change(plan.changes, {std::nullopt, std::move(created)});
    return saved;
  }

  TodoResponse list(const RefinedList& call, std::vector<json::Uuid>& shown_ids) {
    const auto found = select_todo_candidates(todos, call.filter.value_or(TodoFilter::Open), call.query, input.now_ms,
                                              *input.zone);
    if (found.empty()) return response::NoMatches{};
    // Counts every match, while the loop below shows no more than kMaxShownTodos of them.
    response::Listing listed{{}, found.size()};
    for (std::size_t i = 0; i < found.size() && i < kMaxShownTodos; ++i) {
      listed.todos.push_back(*found[i]);
      // Tasks beyond the shown ones get no number, so a completion can't reach them by position.
      shown_ids.push_back(found[i]->id);
    }
    return listed;
  }

  TodoResponse mark_done(Todo& todo) {
    // No change is recorded here, so a repeated completion doesn't raise the version again.
    if (todo.completed_at_ms) return response::AlreadyDone{todo.title};
    Todo done = todo;
    done.completed_at_ms = input.now_ms;
    done.updated_at_ms = input.now_ms;
    done.version = todo.version + 1;
    // Copies the old state before the next line overwrites it through the reference.
    TodoChange change{todo, done};
    todo = done;
    merge_change(plan.changes, std::move(change));
    return response::Completed{done.title};
  }

  TodoResponse complete(const RefinedComplete& call, std::vector<json::Uuid>& shown_ids) {
    if (const auto* task = std::get_if<std::string>(&call.target)) {
      // Comes before the matching, so a name the model made up can't complete a task that happens
      // to fit it.
      if (task_unsupported_by_message(*task, input.user_text)) return response::NotInOpenTasks{};
      std::vector<const Todo*> open;
      for (const auto& t : todos)
        if (!t.completed_at_ms) open.push_back(&t);
      const auto matches = match_todos_by_words(open, *task);
      if (matches.empty()) return response::NoOpenMatch{*task};
      // The matches are pointers to const, so the task is looked up again by id to get one that
      // can be changed.
      if (matches.size() == 1) return mark_done(*find_todo(todos, matches.front()->id));
      response::AskWhichOne ask;
      for (std::size_t i = 0; i < matches.size() && i < kMaxShownTodos; ++i) {
        ask.candidates.push_back(*matches[i]);
        shown_ids.push_back(matches[i]->id);
      }
      return ask;
    }
    if (const auto* number = std::get_if<std::int64_t>(&call.target)) {
      // The lower bound is tested before the cast, which would turn a negative number into a huge
      // one. A number whose task is gone also ends as unknown.
      if (*number >= 1 && static_cast<std::uint64_t>(*number) <= listing.size())
        if (Todo* todo = find_todo(todos, listing[static_cast<std::size_t>(*number - 1)])) return mark_done(*todo);
      return response::UnknownNumber{*number};
    }
    return response::AskWhichTask{};
  }
};

}  // namespace

std::expected<TodoPlan, std::string> plan_todo_calls(const TodoPlanInput& input, std::vector<Todo> todos,
                                                     TodoIdSupplier ids) {
  const auto kept = keep_calls(input.calls);
  const auto counts = call_counts(kept);
  const bool edit_request = asks_to_edit_todos(input.user_text, todos);
  const auto now = local_now(input.now_ms, *input.zone);
  const bool completes = std::any_of(kept.begin(), kept.end(), [](const ToolCall& c) { return c.name == "complete_to_do"; });
  const RefineContext context = completes ? todo_refine_helper(kept, input.user_text, todos)
                                          : RefineContext{{}, {}, std::string{input.user_text}, true};
  // A missing probability counts as not confident, so what is carried out is then marked as
  // proposed.
  const bool confident = input.call_probability && *input.call_probability >= 0.9f;

  Planner planner{input, std::move(todos), std::move(ids), {input.previous_shown.begin(), input.previous_shown.end()}, {}};
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const ToolCall& call = kept[i];
    std::optional<std::string> numbered_title;
    // Resolved before refining and against the listing as it stands at this call, because an
    // earlier call in the loop may have replaced it.
    if (const auto n = plan_integer_argument(call, "number");
        n && *n >= 1 && static_cast<std::uint64_t>(*n) <= planner.listing.size())
      if (const Todo* t = find_todo(planner.todos, planner.listing[static_cast<std::size_t>(*n - 1)])) numbered_title = t->title;
    auto refined = refine_todo_call(call, context, planner.listing.size(),
                                    numbered_title ? std::optional<std::string_view>(*numbered_title) : std::nullopt, now,
                                    counts[i]);
    // One call that can't be refined discards the whole plan, including the calls before it.
    if (!refined) return std::unexpected(std::move(refined.error()));
    const bool listing = std::holds_alternative<RefinedList>(*refined);
    std::vector<json::Uuid> shown_ids;
    // Stays the answer when the message asks for an edit and the call isn't a listing: saves and
    // completions are then not run, while listings still are.
    TodoResponse answer = response::EditUnsupported{};
    if (!(edit_request && !listing)) {
      const auto* complete = std::get_if<RefinedComplete>(&*refined);
      if (!confident || (complete && !complete->explicit_target)) planner.plan.proposed = true;
      if (const auto* save = std::get_if<RefinedSave>(&*refined)) answer = planner.save(*save);
      else if (const auto* list = std::get_if<RefinedList>(&*refined)) answer = planner.list(*list, shown_ids);
      else answer = planner.complete(*complete, shown_ids);
    }
    // A listing replaces the shown tasks even when it is empty; a question about which task is
    // meant does so with its candidates.
    if (listing || !shown_ids.empty()) planner.plan.shown = shown_ids;
    // Candidates don't become the numbering here, so later numbers in this plan still refer to the
    // last listing.
    if (listing) planner.listing = shown_ids;
    planner.plan.responses.push_back(std::move(answer));
    planner.plan.calls.push_back(refined_todo_call_to_tool_call(*refined));
  }
  return std::move(planner.plan);
}

std::vector<std::vector<json::Uuid>> listing_signature(const TodoPlan& plan) {
  std::vector<std::vector<json::Uuid>> signature;
  for (const auto& r : plan.responses) {
    if (const auto* listed = std::get_if<response::Listing>(&r)) {
      auto& ids = signature.emplace_back();
      for (const auto& t : listed->todos) ids.push_back(t.id);
    } else if (std::holds_alternative<response::NoMatches>(r)) {
      // An empty entry keeps the listing's place, so one that found nothing differs from one that
      // wasn't made.
      signature.emplace_back();
    }
  }
  return signature;
}

}  // namespace avno::todo
