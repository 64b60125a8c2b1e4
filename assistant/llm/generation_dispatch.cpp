// The calling side of generation jobs: registration, one pass over the worker, the closing item.
#include "assistant/llm/chat_generation.h"
#include "assistant/llm/generation_job.h"
#include "assistant/llm/generation_jobs.h"
#include "libs/log/panic.h"

namespace avno::llm {

GenerationJob::GenerationJob(SharedWorker worker)
    : started_(std::chrono::steady_clock::now()), worker_(std::move(worker)) {
  auto ticket = register_generation_job();
  id_ = ticket.id;
  cancel_ = std::move(ticket.cancel);
}

GenerationJob::~GenerationJob() { unregister_generation_job(id_); }

// The empty first piece carries the job's id out before anything is queued, so the consumer can
// already name the job in a cancel request. If the sink panics here, dropping the local `job`
// unregisters it.
std::unique_ptr<GenerationJob> begin_generation_job(SharedWorker worker, const StreamSink& sink) {
  auto job = std::make_unique<GenerationJob>(std::move(worker));
  sink(records::TextPiece{job->id(), std::string(), 0});
  return job;
}

std::expected<records::GenerationSummary, GenerationError> dispatch_generation(
    GenerationJob& job, records::ChatRequest request, const StreamSink& sink) {
  using Item = records::GenerationStreamItem;
  if (job.cancelled()) return std::unexpected(GenerationError::Cancelled());
  auto [stream, items] = make_hand_over<Item>();
  auto [acks, ack_receiver] = make_hand_over<bool>();
  GenerationJobInputs<Item, ChatGenerationResult> inputs{
      job.id(),
      job.cancel_flag(),
      job.started(),
      std::move(stream),
      std::move(ack_receiver),
      [request = std::move(request), cache = std::move(job.cache()), id = job.id(),
       cancel = job.cancel_flag(), started = job.started()](
          WorkerState& state, const GenerationEventSink<Item>& forward) mutable {
        const StreamSink to_consumer = [&forward](Item item) { forward(std::move(item)); };
        return generate_chat(state, request, std::move(cache), id, cancel, to_consumer, started);
      }};
  // Empties what the move into the body left behind. The job then has no cache on any error return
  // below; only a successful answer puts one back.
  job.cache().reset();
  auto reply = submit_generation_job(job.worker(), std::move(inputs));
  if (!reply) return std::unexpected(reply.error());
  bool sink_failed = false;
  // The loop ends when the sending side is destroyed. That also happens when the job is dropped
  // without running, so this does not wait for a stream nobody will feed.
  while (auto item = items.receive()) {
    // After a panic in the sink the loop keeps receiving but no longer calls it. The false
    // acknowledgement makes the job cancel itself, and its answer is then `panicked`.
    if (!sink_failed) {
      sink_failed = !catch_panic([&] { sink(std::move(*item)); }).has_value();
    }
    acks.post(!sink_failed);  // the worker takes it before it sends the next item
  }
  auto answer = reply->receive();
  if (!answer) return std::unexpected(GenerationError::Panicked());
  if (!*answer) return std::unexpected(answer->error());
  job.cache() = std::move((*answer)->cache);
  return std::move((*answer)->summary);
}

StreamSink reply_collecting_sink(std::string& reply, StreamSink next) {
  return [&reply, next = std::move(next)](records::GenerationStreamItem item) {
    if (const auto* piece = std::get_if<records::TextPiece>(&item)) {
      for (char c : piece->text) {
        // NUL bytes are left out of the collected reply, so 'a', NUL, 'b' adds "ab", while `next`
        // gets the item unchanged. `reply` is held by reference and must outlive the returned
        // sink.
        if (c != '\0') reply.push_back(c);
      }
    }
    next(std::move(item));
  };
}

std::expected<records::GenerationSummary, GenerationError> run_generation_job(
    SharedWorker worker, records::ChatRequest request, const StreamSink& sink) {
  auto job = begin_generation_job(std::move(worker), sink);
  auto summary = dispatch_generation(*job, std::move(request), sink);
  // A failed generation sends no closing item; the error reaches the caller only through the
  // return value.
  if (!summary) return summary;
  job->cache().reset();
  sink(*summary);  // the job leaves the table when `job` is dropped, also if this panics
  return summary;
}

}  // namespace avno::llm
