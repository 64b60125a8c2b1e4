/*
 * Turns the responses of a plan into the sentences the user reads. Renderer words a single
 * response; render_todo_reply joins the results into one text, while render_todo_responses keeps
 * them apart. Listings and questions about several candidates share the numbered lines of
 * format_todo_line, and due times go through format_due_time, so a time reads the same in a list
 * as in a sentence. Nothing here changes state: whether a change is reported or asked about
 * depends only on the offer flag passed in.
 */
#include "assistant/todo/todo_reply.h"

#include <array>

#include <fmt/format.h>

#include "assistant/todo/due_words.h"

namespace avno::todo {
namespace {

// Indexed directly by weekday_number, so Monday must stay at position 0.
constexpr std::array<std::string_view, 7> kWeekdays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::int64_t kFirstMs = -62135596800000;   // 0001-01-01T00:00:00Z
constexpr std::int64_t kLastMs = 253402300799999;    // 9999-12-31T23:59:59.999Z
// Taken off both ends of the range, so the local date stays within years 1 to 9999 in any zone.
// The latest accepted instant is 9999-12-30T23:59:59.999Z, which even a zone 14 hours ahead keeps
// in 9999.
constexpr std::int64_t kZoneMarginMs = 86400000;     // a zone's offset never reaches a day

// Numbers start at 1, matching how the user refers to a to-do. Line breaks go only between lines,
// so the caller decides what follows the last one.
std::string listing_lines(std::span<const records::Todo> todos, const date::time_zone& zone) {
  std::string out;
  for (std::size_t i = 0; i < todos.size(); ++i) {
    if (i) out += '\n';
    out += format_todo_line(i + 1, todos[i], zone);
  }
  return out;
}

std::string due_part(const std::optional<std::int64_t>& due, const date::time_zone& zone) {
  return due ? ", due " + format_due_time(*due, zone) : std::string{};
}

// Each text begins with a blank because it follows a finished sentence; no note gives an empty
// string, leaving no stray blank.
std::string note_part(const DueNote& note) {
  switch (note.kind) {
    case DueNote::Kind::NotGiven:
    case DueNote::Kind::Parsed: return {};
    case DueNote::Kind::AssumedTime:
      // The hour isn't padded here, unlike in format_due_time: 32400 seconds gives 32400 / 3600 =
      // 9 and 540 % 60 = 0, so "9:00".
      return fmt::format(" No time was given, so I used {}:{:02}.", note.second_of_day / 3600, note.second_of_day / 60 % 60);
    case DueNote::Kind::Unreadable:
      return fmt::format(" I couldn't work out the deadline \u201C{}\u201D, so it has no due date.", note.phrase);
  }
  return {};
}

struct Renderer {
  bool offer;
  const date::time_zone& zone;

  std::string operator()(const response::Saved& r) const {
    // Titles and phrases are passed as arguments, not as part of the format string, so braces in
    // them are printed as they stand.
    return offer ? fmt::format("Add \u201C{}\u201D{} to your To Dos?{}", r.title, due_part(r.due_at_ms, zone), note_part(r.note))
                 : fmt::format("Saved \u201C{}\u201D{}.{}", r.title, due_part(r.due_at_ms, zone), note_part(r.note));
  }
  std::string operator()(const response::MissingTitle&) const { return "I couldn't save a task without a title."; }
  std::string operator()(const response::Listing& r) const {
    std::string out = listing_lines(r.todos, zone);
    // Relies on the listing having been cut to this same limit. A total of 20 adds nothing; 25
    // adds "Showing 20 of 25 tasks."
    if (r.total > kMaxShownTodos) out += fmt::format("\n\nShowing {} of {} tasks.", kMaxShownTodos, r.total);
    return out;
  }
  std::string operator()(const response::NoMatches&) const { return "No tasks match."; }
  std::string operator()(const response::UnknownNumber& r) const {
    return fmt::format("There's no task {} in the last list. Ask me to list your tasks again.", r.number);
  }
  std::string operator()(const response::NotInOpenTasks&) const { return "I couldn't find that in your open tasks."; }
  std::string operator()(const response::NoOpenMatch& r) const {
    return fmt::format("I couldn't find an open task matching \u201C{}\u201D.", r.task);
  }
  std::string operator()(const response::AskWhichTask&) const { return "Which task should I mark as done?"; }
  std::string operator()(const response::EditUnsupported&) const {
    return "I can't edit or delete existing tasks in chat yet.";
  }
  std::string operator()(const response::AlreadyDone& r) const { return fmt::format("\u201C{}\u201D is already done.", r.title); }
  std::string operator()(const response::Completed& r) const {
    return offer ? fmt::format("Mark \u201C{}\u201D as done?", r.title) : fmt::format("Marked \u201C{}\u201D as done.", r.title);
  }
  std::string operator()(const response::AskWhichOne& r) const {
    return "Which one should I mark as done?\n" + listing_lines(r.candidates, zone);
  }
};

// Tells which responses end in numbered lines and need a blank line around them. An empty list
// counts as plain text.
bool is_list_block(const TodoResponse& r) {
  if (const auto* l = std::get_if<response::Listing>(&r)) return !l->todos.empty();
  if (const auto* a = std::get_if<response::AskWhichOne>(&r)) return !a->candidates.empty();
  return false;
}

}  // namespace

std::string format_due_time(std::int64_t epoch_ms, const date::time_zone& zone) {
  // Checked before any calendar conversion, because years outside this range can't be shown
  // sensibly.
  if (epoch_ms < kFirstMs + kZoneMarginMs || epoch_ms > kLastMs - kZoneMarginMs) return "an unknown time";
  // Day and weekday come from the local time, so they may differ from the UTC date near midnight.
  const auto local = local_now(epoch_ms, zone);
  const date::year_month_day ymd{local.day};
  return fmt::format("{} {} {} {}, {:02}:{:02}", kWeekdays[static_cast<std::size_t>(weekday_number(local.day))],
                     static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()), local.second_of_day / 3600, local.second_of_day / 60 % 60);
}

std::string format_todo_line(std::size_t position, const records::Todo& todo, const date::time_zone& zone) {
  const std::string due = todo.due_at_ms ? "due " + format_due_time(*todo.due_at_ms, zone) : "no due date";
  return fmt::format("{}. {} \u2014 {}{}", position, todo.title, due, todo.completed_at_ms ? ", done" : "");
}

std::string render_todo_reply(std::span<const TodoResponse> responses, bool offer, const date::time_zone& zone) {
  std::string out;
  for (std::size_t i = 0; i < responses.size(); ++i) {
    // Both neighbours are examined, so a list is set off by a blank line before and after it; the
    // first response gets no separator, which also keeps i - 1 in range.
    if (i) out += is_list_block(responses[i]) || is_list_block(responses[i - 1]) ? "\n\n" : "\n";
    out += std::visit(Renderer{offer, zone}, responses[i]);
  }
  return out;
}

std::vector<std::string> render_todo_responses(std::span<const TodoResponse> responses, bool offer,
                                               const date::time_zone& zone) {
  std::vector<std::string> out;
  for (const auto& r : responses) out.push_back(std::visit(Renderer{offer, zone}, r));
  return out;
}

}  // namespace avno::todo
