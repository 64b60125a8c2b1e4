// Which stored to-dos a listing or the offered task choices consider, and the to-do tool
// request of a turn built from them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "assistant/records/todo_records.h"
#include "assistant/records/tool_records.h"
#include "assistant/todo/todo_tools.h"

namespace avno::todo {

// The to-dos the filter admits at `now_ms` (today in `zone`), narrowed by a query that names a
// task, in display order (stable).
std::vector<const records::Todo*> select_todo_candidates(std::span<const records::Todo> todos, TodoFilter filter,
                                                         std::optional<std::string_view> query, std::int64_t now_ms,
                                                         const date::time_zone& zone);

// The three to-do tools for a turn: the open to-dos' titles, in display order, as task choices.
records::ToolRequest build_todo_tool_request(std::span<const records::Todo> todos, std::string_view request_text,
                                             std::int64_t now_ms, const date::time_zone& zone);

}  // namespace avno::todo
