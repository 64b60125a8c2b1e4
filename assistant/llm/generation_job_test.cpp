/*
 * Runs streaming jobs on a real worker with a tiny model, but with a scripted body in place of
 * text generation. The test thread plays the consumer: it takes events, acknowledges or refuses
 * them, and then reads the answer. A follow-up job on the same worker reads the token history,
 * which shows whether the job cleared it.
 */
#include "assistant/llm/generation_job.h"

#include <gtest/gtest.h>

#include "assistant/llm/testing/gguf_fixture.h"
#include "libs/build_paths/build_paths.h"

namespace avno::llm {
namespace {

using ::avno::build_paths::resource_dir;

// Gives null when the model or the worker cannot be started, which the tests turn into a fatal
// assertion.
SharedWorker tiny_worker() {
  auto model = load_model({testing::tiny_model_files().chat.string(), 0, {}, {}}, resource_dir());
  if (!model) return nullptr;
  auto worker = start_inference_worker(*model, {128, 1, {}, {}}, resource_dir());
  return worker ? *worker : nullptr;
}

// How the test's consumer answers: acknowledge every event, refuse event `refuse_at` (1-based),
// or go away before the first one.
struct Consumer {
  // Event counts start at 1, so 0 matches no event and refuses nothing.
  int refuse_at = 0;
  bool gone = false;
};

struct Outcome {
  std::vector<int> received;
  std::expected<int, GenerationError> answer;
};

// Runs one generation job whose body emits the events 1..3 (stopping early once cancelled), sets
// a token history and returns 42 or `body_error`.
Outcome run_generation(WorkerHandle& worker, const Consumer& consumer, bool cancel_at_end,
                       std::optional<GenerationError> body_error = std::nullopt) {
  auto ticket = register_generation_job();
  auto [stream, events] = make_hand_over<int>();
  auto [acks, ack_receiver] = make_hand_over<bool>();
  GenerationJobInputs<int, int> inputs{
      ticket.id,
      ticket.cancel,
      std::chrono::steady_clock::now(),
      std::move(stream),
      std::move(ack_receiver),
      [cancel = ticket.cancel, cancel_at_end, body_error](
          WorkerState& state,
          const GenerationEventSink<int>& sink) -> std::expected<int, GenerationError> {
        {
          std::lock_guard lock(state.generation_lock);
          // Set before the first event, so a later size of 0 can only mean that the job emptied
          // the history, and 3 that it was kept.
          state.evaluated_tokens = {1, 2, 3};
        }
        // A refusal sets the cancel flag inside `sink`, so refusing event 2 ends the loop before
        // event 3 is emitted.
        for (int e = 1; e <= 3 && !cancel->load(); ++e) sink(e);
        if (cancel_at_end) cancel->store(true);
        if (body_error) return std::unexpected(*body_error);
        return 42;
      }};
  auto reply = submit_generation_job(worker, std::move(inputs));
  // Starts as `panicked`, which is what remains if the reply channel closes without an answer.
  Outcome outcome{{}, std::unexpected(GenerationError::Panicked())};
  if (!reply) {
    outcome.answer = std::unexpected(reply.error());
    return outcome;
  }
  // Both ends must go. If the first event is posted before `events` is dropped, the worker waits
  // for an acknowledgement, and only dropping `acks` releases it.
  if (consumer.gone) {
    { auto dropped_events = std::move(events); }
    { auto dropped_acks = std::move(acks); }
  } else {
    // The stream closes before the answer is sent, so draining it first and receiving the reply
    // afterwards cannot block either side.
    while (auto event = events.receive()) {
      outcome.received.push_back(*event);
      acks.send(static_cast<int>(outcome.received.size()) != consumer.refuse_at);
    }
  }
  if (auto answer = reply->receive()) outcome.answer = std::move(*answer);
  unregister_generation_job(ticket.id);
  return outcome;
}

size_t token_history_size(WorkerHandle& worker) {
  auto size = submit_worker_job<size_t>(
      worker, [](WorkerState& state) -> std::expected<size_t, GenerationError> {
        std::lock_guard lock(state.generation_lock);
        return state.evaluated_tokens.size();
      });
  // 999 stands for a job that got no answer; no case leaves a history of that size.
  return size.value_or(999);
}

TEST(GenerationJob, AnswersAndStreams) {
  auto worker = tiny_worker();
  ASSERT_TRUE(worker);
  struct Case {
    std::string_view name;
    Consumer consumer;
    bool cancel_at_end;
    std::optional<GenerationError> body_error;
    std::vector<int> received;
    std::expected<int, GenerationError> answer;
    size_t history_after;
  };
  // The rows fix the order of precedence: a lost consumer beats a set cancel flag, and the flag
  // beats whatever the body returned, be it a value or an error. Only a lost consumer empties the
  // history; cancelled and failed runs keep their 3 tokens.
  const Case cases[] = {
      {"every event acknowledged", {}, false, {}, {1, 2, 3}, 42, 3},
      {"consumer refuses the second event",
       {2, false},
       false,
       {},
       {1, 2},
       std::unexpected(GenerationError::Panicked()),
       0},
      {"cancelled after the last token",
       {},
       true,
       {},
       {1, 2, 3},
       std::unexpected(GenerationError::Cancelled()),
       3},
      {"cancelled over another error",
       {},
       true,
       GenerationError::PromptTooLong(9, 8),
       {1, 2, 3},
       std::unexpected(GenerationError::Cancelled()),
       3},
      {"consumer gone beats cancel",
       {0, true},
       true,
       {},
       {},
       std::unexpected(GenerationError::Panicked()),
       0},
      {"the generation's own error",
       {},
       false,
       GenerationError::InsufficientMemory(),
       {1, 2, 3},
       std::unexpected(GenerationError::InsufficientMemory()),
       3},
  };
  // All rows share one worker, so each also shows that the previous outcome left it able to run
  // jobs.
  for (const auto& c : cases) {
    auto outcome = run_generation(*worker, c.consumer, c.cancel_at_end, c.body_error);
    EXPECT_EQ(outcome.received, c.received) << c.name;
    EXPECT_EQ(outcome.answer, c.answer) << c.name;
    EXPECT_EQ(token_history_size(*worker), c.history_after) << c.name;
  }
}

TEST(GenerationJob, APanickingGenerationEndsTheWorker) {
  auto worker = tiny_worker();
  ASSERT_TRUE(worker);
  auto ticket = register_generation_job();
  auto [stream, events] = make_hand_over<int>();
  auto [acks, ack_receiver] = make_hand_over<bool>();
  GenerationJobInputs<int, int> inputs{
      ticket.id,
      ticket.cancel,
      std::chrono::steady_clock::now(),
      std::move(stream),
      std::move(ack_receiver),
      [](WorkerState&, const GenerationEventSink<int>&) -> std::expected<int, GenerationError> {
        // The panic is caught around the body, so the reply is still sent; the job then returns
        // false to the worker instead of true.
        avno::panic("generation failed on purpose");
      }};
  auto reply = submit_generation_job(*worker, std::move(inputs));
  ASSERT_TRUE(reply);
  // No event was sent, so the receiver gets nothing but the closing of the stream, whose sender is
  // destroyed as the body's scope is left.
  EXPECT_EQ(events.receive(), std::nullopt) << "the stream closes";
  EXPECT_EQ(reply->receive(),
            (std::expected<int, GenerationError>(std::unexpected(GenerationError::Panicked()))));
  EXPECT_EQ(token_history_size(*worker), 999u) << "later jobs answer panicked";
  unregister_generation_job(ticket.id);
}

}  // namespace
}  // namespace avno::llm
