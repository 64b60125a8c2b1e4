// The plan of one reply's to-do calls: each call read against the user's words, the stored
// to-dos and the listing the user last saw, giving the refined calls, the changes they cause,
// what the reply says about each call, the to-dos shown, and whether the changes may be applied
// at once or only offered. A pure computation: nothing is read from or written to storage.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <date/tz.h>

#include "assistant/records/todo_records.h"
#include "assistant/records/tool_records.h"

namespace avno::todo {

inline constexpr std::size_t kMaxShownTodos = 20;

// The ids of the to-dos a plan creates. Copies share the list of ids drawn so far but each has
// its own cursor, so two plans of one reply give their n-th new to-do the same id.
class TodoIdSupplier {
 public:
  explicit TodoIdSupplier(std::function<json::Uuid()> source)
      : source_(std::move(source)), ids_(std::make_shared<std::vector<json::Uuid>>()) {}
  // A supplier over the same ids with its cursor at the start.
  TodoIdSupplier fresh() const {
    TodoIdSupplier copy = *this;
    copy.cursor_ = 0;
    return copy;
  }
  json::Uuid next() {
    if (cursor_ == ids_->size()) ids_->push_back(source_());
    return (*ids_)[cursor_++];
  }

 private:
  std::function<json::Uuid()> source_;
  std::shared_ptr<std::vector<json::Uuid>> ids_;
  std::size_t cursor_ = 0;
};

// The note a saved to-do carries about its due time.
struct DueNote {
  enum class Kind { NotGiven, Parsed, AssumedTime, Unreadable } kind = Kind::NotGiven;
  std::int32_t second_of_day = 0;  // AssumedTime: the time of day used
  std::string phrase;              // Unreadable: the phrase as given
  friend bool operator==(const DueNote&, const DueNote&) = default;
};

namespace response {
struct Saved {
  std::string title;
  std::optional<std::int64_t> due_at_ms;
  DueNote note;
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct MissingTitle {
  friend bool operator==(const MissingTitle&, const MissingTitle&) = default;
};
struct Listing {
  std::vector<records::Todo> todos;  // the first 20
  std::size_t total = 0;
  friend bool operator==(const Listing&, const Listing&) = default;
};
struct NoMatches {
  friend bool operator==(const NoMatches&, const NoMatches&) = default;
};
struct UnknownNumber {
  std::int64_t number = 0;
  friend bool operator==(const UnknownNumber&, const UnknownNumber&) = default;
};
struct NotInOpenTasks {
  friend bool operator==(const NotInOpenTasks&, const NotInOpenTasks&) = default;
};
struct NoOpenMatch {
  std::string task;
  friend bool operator==(const NoOpenMatch&, const NoOpenMatch&) = default;
};
struct AskWhichTask {
  friend bool operator==(const AskWhichTask&, const AskWhichTask&) = default;
};
struct EditUnsupported {
  friend bool operator==(const EditUnsupported&, const EditUnsupported&) = default;
};
struct AlreadyDone {
  std::string title;
  friend bool operator==(const AlreadyDone&, const AlreadyDone&) = default;
};
struct Completed {
  std::string title;
  friend bool operator==(const Completed&, const Completed&) = default;
};
struct AskWhichOne {
  std::vector<records::Todo> candidates;  // the first 20
  friend bool operator==(const AskWhichOne&, const AskWhichOne&) = default;
};
}  // namespace response

using TodoResponse =
    std::variant<response::Saved, response::MissingTitle, response::Listing, response::NoMatches,
                 response::UnknownNumber, response::NotInOpenTasks, response::NoOpenMatch, response::AskWhichTask,
                 response::EditUnsupported, response::AlreadyDone, response::Completed, response::AskWhichOne>;

struct TodoPlan {
  std::vector<records::ToolCall> calls;  // the refined calls written back, one per kept call
  std::vector<records::TodoChange> changes;
  std::vector<TodoResponse> responses;  // one per kept call
  std::optional<std::vector<json::Uuid>> shown;
  bool proposed = false;  // the changes may only be offered
};

// What one plan run reads.
struct TodoPlanInput {
  std::span<const records::ToolCall> calls;
  std::string_view user_text;
  std::span<const json::Uuid> previous_shown;
  std::int64_t now_ms = 0;
  const date::time_zone* zone = nullptr;
  std::optional<float> call_probability;
};

// The plan, or the name of a call that is none of the three to-do tools.
std::expected<TodoPlan, std::string> plan_todo_calls(const TodoPlanInput& input, std::vector<records::Todo> todos,
                                                     TodoIdSupplier ids);

// The ids each `Listing` or `NoMatches` response listed, in response order.
std::vector<std::vector<json::Uuid>> listing_signature(const TodoPlan& plan);

}  // namespace avno::todo
