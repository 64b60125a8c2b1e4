// The reply texts of a to-do plan: what the assistant says about each call, with due times in
// the user's zone. An offer reads as a question ("Add “…” to your To Dos?").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <date/tz.h>

#include "assistant/records/todo_records.h"
#include "assistant/todo/todo_plan.h"

namespace avno::todo {

// "Mon 3 Mar 2025, 09:00" in `zone`; "an unknown time" outside years 1 to 9999.
std::string format_due_time(std::int64_t epoch_ms, const date::time_zone& zone);
// "2. Pay rent — due Mon 3 Mar 2025, 09:00, done"
std::string format_todo_line(std::size_t position, const records::Todo& todo, const date::time_zone& zone);

// The responses joined into the reply text; `offer` asks instead of reporting.
std::string render_todo_reply(std::span<const TodoResponse> responses, bool offer, const date::time_zone& zone);
// Each response rendered on its own.
std::vector<std::string> render_todo_responses(std::span<const TodoResponse> responses, bool offer,
                                               const date::time_zone& zone);

}  // namespace avno::todo
