// After a reply that only listed the tasks although the user asked to add or complete some:
// the second generation request that hands the listing back to the model as tool results. And
// the check, when such a reply is saved, that its listings still come out as they did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <date/tz.h>

#include "assistant/records/generation_records.h"
#include "assistant/records/llm_records.h"
#include "assistant/records/todo_records.h"

namespace avno::todo {

// The to-dos and the user's message as the turn's to-do tools were offered, and when.
struct TodoToolContext {
  std::vector<records::Todo> todos;
  std::string user_text;
  std::int64_t reply_time_ms = 0;
};

// The follow-up request, or none when no follow-up is due.
std::optional<records::ChatRequest> continue_after_todo_tools(const TodoToolContext& context,
                                                              records::ChatRequest request,
                                                              const records::ToolOutcome& outcome,
                                                              const date::time_zone& zone);

// Whether a reply that lists and completes lists the same to-dos at `now_ms` as at the reply
// time; true for any other reply.
bool todo_listing_agrees(const TodoToolContext& context, const records::ToolOutcome& outcome, std::int64_t now_ms,
                         const date::time_zone& zone);

}  // namespace avno::todo
