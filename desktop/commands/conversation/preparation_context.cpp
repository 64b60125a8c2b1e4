/*
 * Gives conversation preparation its access to the inference worker and the chat store, and stops
 * it once its premises no longer hold. summarize and store_memory begin with check_current, which
 * itself begins with still_current; measure makes no check of its own. Cancellation, a changed
 * conversation and a plain failure return as different PreparationError values, so the caller can
 * tell them apart.
 */
#include "desktop/commands/conversation/preparation_context.h"

#include "assistant/conversation/memory.h"
#include "assistant/llm/chat_generation.h"
#include "assistant/llm/generation_jobs.h"
#include "desktop/commands/chat_db/chat_store_commands.h"
#include "libs/json/writer.h"

namespace avno::desktop::conversation {

using avno::conversation::MemoryGeneration;
using avno::conversation::Prepared;
using avno::conversation::PreparationError;

Prepared<void> ContextServices::still_current() {
  // Any difference from the starting value cancels, whichever way the counter moved.
  if (context_.retrieval_epoch->load() != context_.start_epoch) return std::unexpected(PreparationError::cancelled());
  auto open = chat_db::clone_open_chat_db(*context_.db_state);
  // A failed lookup of the open database is reported as cancelled too, and its own error is
  // dropped.
  if (!open || *open != context_.chat_db) return std::unexpected(PreparationError::cancelled());
  return {};
}

Prepared<void> ContextServices::check_current() {
  if (auto ok = still_current(); !ok) return ok;
  auto unchanged = db::verify_conversation_unchanged(*context_.chat_db, *context_.history);
  if (!unchanged) return std::unexpected(PreparationError::failed("History validation failed"));
  if (!*unchanged) return std::unexpected(PreparationError::changed());
  return {};
}

Prepared<std::uint64_t> ContextServices::measure(const std::vector<records::ChatMessage>& messages,
                                                 const std::optional<records::ToolRequest>& tools) {
  records::ChatRequest request;
  request.messages = messages;
  request.tools = tools;
  // Only messages and tools are filled in; the request's other fields keep their defaults.
  auto count = ::avno::llm::measure_prompt(*context_.worker, request);
  if (!count) return std::unexpected(PreparationError::failed(count.error().message()));
  return *count;
}

Prepared<MemoryGeneration> ContextServices::summarize(const std::vector<records::ChatMessage>& messages,
                                                      std::uint64_t max_tokens) {
  if (auto ok = check_current(); !ok) return std::unexpected(ok.error());
  json::Writer payload;
  payload.begin_object();
  payload.key("preparationToken");
  payload.string(context_.preparation_token);
  payload.end_object();
  // Sent after the check, so a preparation that is already cancelled announces no progress.
  context_.emit("conversation-progress", payload.text());
  auto count = measure(messages, std::nullopt);
  if (!count) return std::unexpected(count.error());
  auto request = avno::conversation::memory_generation_request(messages, max_tokens, *count);
  if (!request) return std::unexpected(request.error());
  MemoryGeneration generated;
  const auto epoch = context_.retrieval_epoch;
  const std::uint64_t start = context_.start_epoch;
  std::int64_t job_id = 0;
  // The lambda refers to locals of this call, so it must not be used after the call returns. The
  // job's id is learned from its text pieces, so cancelling waits for one: with a start of 7 and
  // the epoch moving to 8, the next piece is discarded and its job cancelled.
  const ::avno::llm::StreamSink sink = [&](records::GenerationStreamItem item) {
    auto* text = std::get_if<records::TextPiece>(&item);
    if (!text) return;
    job_id = text->job_id;
    if (epoch->load() == start) {
      generated.text += text->text;
    } else {
      ::avno::llm::cancel_generation_job(job_id);
    }
  };
  auto summary = ::avno::llm::run_generation_job(context_.worker, std::move(*request), sink);
  if (!summary) {
    if (summary.error().kind() == ::avno::llm::GenerationError::Kind::cancelled)
      return std::unexpected(PreparationError::cancelled());
    return std::unexpected(PreparationError::failed(summary.error().message()));
  }
  // The epoch can move after the last text piece, and the conversation can change during the run,
  // neither of which the sink would notice. This second check keeps such a summary from being
  // returned.
  if (auto ok = check_current(); !ok) return std::unexpected(ok.error());
  generated.finish_reason = summary->finish_reason;
  return generated;
}

Prepared<void> ContextServices::store_memory(const avno::conversation::StoredMemory& memory) {
  if (auto ok = check_current(); !ok) return ok;
  const db::MemoryRecord record{{memory.boundary_id, memory.fingerprint, memory.text}, memory.session_id};
  auto saved = db::save_conversation_state(*context_.chat_db, *context_.history, record);
  if (!saved) return std::unexpected(PreparationError::failed(
      "Unable to save conversation memory; retry after checking available storage"));
  // False is kept apart from a store error: it is answered as a changed conversation, which can
  // still happen between the check above and this save.
  if (!*saved) return std::unexpected(PreparationError::changed());
  return {};
}

}  // namespace avno::desktop::conversation
