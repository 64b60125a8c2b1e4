// The conversation preparation command: checks the request, takes the permit of the language
// model state, discards the window's earlier preparation, prepares the turn against the open
// chat database and the loaded inference context, and keeps the result under the window's
// label (at most 8 windows). A blocking function: the command table runs it on the blocking
// pool. "conversation-progress" events go to the preparing window while memory is written.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/commands/chat_db/chat_db_state.h"
#include "desktop/commands/conversation/conversation_state.h"
#include "desktop/commands/conversation/preparation_context.h"
#include "desktop/commands/conversation/prepared_turn.h"
#include "desktop/commands/followup/followup_state.h"
#include "desktop/commands/llm/llm_state.h"
#include "desktop/records/command_error.h"
#include "desktop/records/conversation_records.h"
#include "shell/task.h"

namespace avno::desktop::conversation {

using WindowEmitter = std::function<void(std::string_view event, std::string_view payload)>;

// Errors: "conversation" "Invalid preparation request" (token not a UUID, path not 1 to 20000
// ids; nothing locked), the context and database errors, "cancelled" "Conversation preparation
// was cancelled", "conversation" "Preparation state unavailable", the task's errors,
// "conversation" "Conversation preparation failed" (it panicked), "conversation" "Too many
// active chat windows". A "resolutionToken" takes the window's follow-up selection out of
// `followups` ("stale" when there is none for it).
// A task: it waits for the permit in arrival order without holding a thread.
shell::Task<std::expected<PreparedConversation, CommandError>> conversation_prepare(
    State& state, llm::State& llm, const chat_db::ChatDbState& db_state, std::string window, WindowEmitter emit,
    Request request, followup::State* followups = nullptr);

// The command error of a preparation error: "cancelled" for Cancelled, else "conversation".
CommandError conversation_error_response(const avno::conversation::PreparationError& error);

}  // namespace avno::desktop::conversation
