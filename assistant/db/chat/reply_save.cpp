/*
 * Turns a generated reply into a stored one along one of two routes. The text is prepared first,
 * then the reply goes to save_todo_reply if it carries tool calls or repeats a request that
 * already succeeded, and otherwise to a plain insert checked against the snapshot. Evidence is
 * attached only after that insert, since it needs the identifier of the stored message. The
 * caller's `saved` flag guards against a second save and is set only once a message is stored.
 */
#include "assistant/db/chat/reply_save.h"

#include <algorithm>

#include "assistant/db/chat/answer_evidence.h"
#include "assistant/db/chat/answer_sources.h"
#include "assistant/db/chat/retry_request.h"

namespace avno::db {

namespace {

// Also true for an absent or empty list, so an ordinary reply without calls keeps its own text.
bool only_listing(const std::optional<std::vector<records::ToolCall>>& calls) {
  return !calls || std::all_of(calls->begin(), calls->end(), [](const auto& c) { return c.name == "list_to_dos"; });
}

}  // namespace

DbResult<FinishedReply> finish_assistant_reply(ChatDb& db, const CapturedHistory& history, const ReplyContent& reply,
                                               bool& saved) {
  if (saved) return std::unexpected(ChatDbError::unsupported_operation("Answer already saved"));
  FinishedReply finished;
  std::string text;
  // With any other call the text stays empty, because save_todo_reply writes the wording from the
  // outcome of the calls.
  if (only_listing(reply.tool_calls)) {
    auto with_sources = append_grounded_sources_block(reply.text, reply.sources);
    if (!with_sources) {
      auto alone = append_grounded_sources_block(reply.text, {});
      if (!alone) return std::unexpected(ChatDbError::unsupported_operation(alone.error()));
      finished.warnings.push_back({"Reply saved without sources: " + with_sources.error()});
      text = std::move(*alone);
    } else {
      text = std::move(*with_sources);
    }
  }
  const bool called = reply.tool_calls && !reply.tool_calls->empty();
  bool succeeded = false;
  // This look only picks the route. save_todo_reply resolves the retry again inside its
  // transaction, and that result decides what is stored.
  if (!history.messages.empty()) {
    auto retry = resolve_retry_request(db, history.messages, history.messages.back().text);
    if (!retry) return std::unexpected(std::move(retry.error()));
    succeeded = retry->already_succeeded;
  }
  if (called || succeeded) {
    auto turn = save_todo_reply(db, history,
                                {std::move(text), reply.tool_calls, reply.call_probability, reply.listing_agrees, reply.zone});
    if (!turn) return std::unexpected(std::move(turn.error()));
    finished.message = std::move(turn->message);
    finished.tool_turn = turn->view;
    saved = true;
    return finished;
  }
  const auto& path = history.snapshot.message_uuids;
  const std::optional<json::Uuid> parent = path.empty() ? std::nullopt : std::optional(path.back());
  auto message = insert_message(db, history.snapshot.session_uuid, "other", std::move(text), parent, {},
                                &history.snapshot);
  if (!message) return std::unexpected(std::move(message.error()));
  finished.message = std::move(*message);
  if (!reply.passages.empty()) {
    // The message is already stored here, so a failure becomes a warning; returning an error would
    // leave `saved` false and invite a duplicate reply.
    auto retained = retain_answer_evidence(db, history, finished.message.message_uuid, reply.passages);
    if (!retained)
      finished.warnings.push_back(
          {"Reply saved but source reference persistence failed: " + retained.error().text()});
    else if (!*retained)
      finished.warnings.push_back({"Reply saved, but its source references could not be retained"});
  }
  saved = true;
  return finished;
}

}  // namespace avno::db
