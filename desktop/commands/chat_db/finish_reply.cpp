/*
 * Turns a finished answer into a stored message and the view of it that the window receives. A
 * token is exchanged for the prepared turn, and a blocking task then builds the content from that
 * turn, saves it and updates the turn's shared reply state. Errors from any step return early, so
 * warnings are logged and a view is built only after a successful save.
 */
#include "desktop/commands/chat_db/finish_reply.h"

#include <utility>

#include "assistant/db/chat/chat_views.h"
#include "assistant/db/chat/reply_save.h"
#include "assistant/todo/local_zone.h"
#include "desktop/commands/chat_db/chat_db_task.h"
#include "libs/log/backend_log.h"

namespace avno::desktop::chat_db {

std::expected<records::FinishReplyDto, CommandError> chat_db_finish_reply(std::shared_ptr<ChatDbState> state,
                                                                        const TakePrepared& take,
                                                                        FinishReplyInput input) {
  auto prepared = take(input.preparation_token);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // The closure owns the state, the turn and the text, so none of them depends on the caller's
  // variables while the task runs.
  auto done = shell::Runtime::global().run_blocking(
      [state = std::move(state), prepared = std::move(*prepared),
       text = std::move(input.text)]() -> std::expected<db::FinishedReply, CommandError> {
        auto open = clone_open_chat_db(*state);
        if (!open) return std::unexpected(std::move(open.error()));
        auto& turn = *prepared->turn;
        // Held until the closure returns, so the reply state read here is still the one updated
        // after the save.
        auto reply = turn.reply.lock_ignoring_poison();
        // With two recorded calls, the turn's own reply_text and those calls are saved and the
        // window's text is ignored; with none, the window's text is saved.
        const bool called = reply->reply_tools && !reply->reply_tools->calls.empty();
        db::ReplyContent content{called ? reply->reply_text : text, turn.sources,
                                 called ? std::optional(reply->reply_tools->calls) : std::nullopt, turn.passages};
        const auto& zone = todo::local_time_zone();
        if (called) content.call_probability = reply->reply_tools->call_probability;
        content.zone = &zone;
        // Captures turn and zone by reference, so it must not outlive this closure; the tool
        // outcome is a copy.
        if (called && turn.todo_context)
          content.listing_agrees = [&turn, &zone, outcome = *reply->reply_tools](std::span<const records::ToolCall>,
                                                                                 std::int64_t now_ms) {
            return todo::todo_listing_agrees(*turn.todo_context, outcome, now_ms, zone);
          };
        auto finished = db::finish_assistant_reply(**open, prepared->history, content, reply->answer_saved);
        if (!finished) return std::unexpected(to_command_error(std::move(finished.error())));
        // Reached only after a successful save, so a failed one leaves the calls in place.
        if (called) reply->reply_tools->calls.clear();
        // The saved reply's block (or none) is now what the context's prompt prefix holds.
        if (!finished->tool_turn && turn.grounding_slot) {
          if (auto slot = turn.grounding_slot->lock()) **slot = std::exchange(reply->pending, std::nullopt);
        }
        return std::move(*finished);
      });
  // The outer result tells whether the task ran; the inner one, tested next, carries the closure's
  // own error.
  if (!done) return std::unexpected(CommandError::named("db_thread", "Chat DB task failed"));
  if (!*done) return std::unexpected(std::move(done->error()));
  for (const auto& warning : (*done)->warnings) log::write_backend_log("ChatDb", warning.text);
  return records::FinishReplyDto{db::stored_message_to_view((*done)->message), (*done)->tool_turn};
}

}  // namespace avno::desktop::chat_db
