// The to-do commands of the front end. Each body runs on a command task: it parses the "id"
// first (a bad one answers the store's UUID error without touching the database), then does
// its database work as one closure on the blocking pool. Every change that was written emits
// "todo-changed" through the open database's change listener, after the commit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant/records/todo_records.h"
#include "desktop/commands/chat_db/chat_store_commands.h"

namespace avno::desktop::todo {

using chat_db::ChatDbResult;
using chat_db::ChatDbState;

// Every to-do in list order.
ChatDbResult<std::vector<records::TodoView>> todo_list(std::shared_ptr<ChatDbState> state);
ChatDbResult<records::TodoView> todo_create(std::shared_ptr<ChatDbState> state, std::string title,
                                            std::optional<std::int64_t> due_at_ms);
// The to-do after the command; an absent due time removes the stored one.
ChatDbResult<records::TodoView> todo_update(std::shared_ptr<ChatDbState> state, std::string id,
                                            std::uint64_t version, std::string title,
                                            std::optional<std::int64_t> due_at_ms);
ChatDbResult<records::TodoView> todo_set_completed(std::shared_ptr<ChatDbState> state, std::string id,
                                                   std::uint64_t version, bool completed);
ChatDbResult<void> todo_delete(std::shared_ptr<ChatDbState> state, std::string id, std::uint64_t version);

}  // namespace avno::desktop::todo
