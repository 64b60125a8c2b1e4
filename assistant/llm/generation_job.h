// The generation job of the inference worker: the one job kind that streams. Each event is handed
// over to the consumer, which acknowledges it (true: go on). A refused or missing acknowledgement
// means the consumer is gone: the job cancels itself, empties the worker's token history and
// answers `panicked`. A set cancel flag answers `cancelled`, whatever the generation returned.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "assistant/llm/generation_jobs.h"
#include "assistant/llm/hand_over.h"
#include "assistant/llm/worker.h"

namespace avno::llm {

// The event sink handed to the generation: sends one event and waits for its acknowledgement.
template <class Event>
using GenerationEventSink = std::function<void(Event)>;

// The generation itself (the chat generation entry), run on the worker with the job's sink.
template <class Event, class Result>
using GenerationBody = std::move_only_function<std::expected<Result, GenerationError>(
    WorkerState&, const GenerationEventSink<Event>&)>;

template <class Event, class Result>
struct GenerationJobInputs {
  int64_t job_id = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::chrono::steady_clock::time_point started;
  HandOverSender<Event> stream;
  HandOverReceiver<bool> acknowledgements;
  GenerationBody<Event, Result> body;
};

namespace generation_job_detail {
// Empties the token history after a generation whose consumer went away.
void forget_evaluated_tokens(WorkerState& state);
}  // namespace generation_job_detail

// Queues the generation job and returns its reply channel without waiting; the caller consumes
// the stream first, then receives the answer (none: the job was dropped unrun, i.e. `panicked`).
// Errors: `panicked` when the worker has ended.
template <class Event, class Result>
std::expected<Receiver<std::expected<Result, GenerationError>>, GenerationError>
submit_generation_job(WorkerHandle& worker, GenerationJobInputs<Event, Result> inputs) {
  using Answer = std::expected<Result, GenerationError>;
  auto [reply, answer] = make_channel<Answer>();
  auto shared_inputs = std::make_shared<GenerationJobInputs<Event, Result>>(std::move(inputs));
  WorkerJob job = [in = std::move(shared_inputs),
                   reply = std::move(reply)](WorkerState& state) mutable {
    auto decided = catch_panic([&]() -> Answer {
      auto stream = std::move(in->stream);
      auto acknowledgements = std::move(in->acknowledgements);
      bool consumer_gone = false;
      const GenerationEventSink<Event> sink = [&](Event event) {
        if (consumer_gone) return;
        std::optional<bool> ack;
        // The acknowledgement proves the event was taken, so the event is only posted.
        if (stream.post(std::move(event))) ack = acknowledgements.receive();
        if (!ack || !*ack) {
          consumer_gone = true;
          cancel_generation_job(in->job_id);
          in->cancel->store(true);
        }
      };
      Answer result = in->body(state, sink);
      if (consumer_gone) {
        generation_job_detail::forget_evaluated_tokens(state);
        return std::unexpected(GenerationError::Panicked());
      }
      if (in->cancel->load()) return std::unexpected(GenerationError::Cancelled());
      return result;
    });  // the stream and acknowledgement channels close here, before the answer is sent
    if (!decided) {
      reply.send(std::unexpected(GenerationError::Panicked()));
      return false;
    }
    reply.send(std::move(*decided));
    return true;
  };
  if (!worker.send(std::move(job))) return std::unexpected(GenerationError::Panicked());
  return std::move(answer);
}

}  // namespace avno::llm
