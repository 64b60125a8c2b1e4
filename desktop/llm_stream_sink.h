// Joins the text pieces of a generation job into "llm-event" batches: a batch goes out with the
// piece that brings it past 2047 bytes, with the first piece 80 ms or more after it began, when
// a piece of another job arrives, and before the job's summary (followed by "done"). There is
// no timer: the tests are made when a piece arrives. Text pending when the sink is dropped
// without a summary is not emitted.
// Thread contract: one sink belongs to one task and is used from its thread only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "assistant/records/stream_item.h"
#include "desktop/window_events.h"
#include "shell/app.h"

namespace avno::desktop {

class LlmStreamSink {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Emit = std::function<void(const LlmEvent&)>;

  static constexpr std::size_t kMaxBatchBytes = 2047;
  static constexpr std::chrono::milliseconds kMaxBatchAge{80};

  // Emits through the application (every window receives the events).
  explicit LlmStreamSink(shell::AppHandle app);
  // Seam for tests: where events go and what time it is.
  LlmStreamSink(Emit emit, Clock clock);

  void push(records::GenerationStreamItem item);

 private:
  void flush();

  Emit emit_;
  Clock clock_;
  std::optional<std::int64_t> current_job_;
  std::string batch_;
  std::optional<std::int32_t> last_token_;
  std::chrono::steady_clock::time_point batch_started_;
};

inline void push_llm_stream_item(LlmStreamSink& sink, records::GenerationStreamItem item) { sink.push(std::move(item)); }

}  // namespace avno::desktop
