/*
 * Gathers streamed text into one pending batch and hands it to the emitter in arrival order, with
 * a job's summary sent after its text.
 */
#include "desktop/llm_stream_sink.h"

namespace avno::desktop {

LlmStreamSink::LlmStreamSink(shell::AppHandle app)
    : LlmStreamSink([app](const LlmEvent& e) { (void)emit_llm_event(*app, e); },
                    [] { return std::chrono::steady_clock::now(); }) {}

LlmStreamSink::LlmStreamSink(Emit emit, Clock clock)
    : emit_(std::move(emit)), clock_(std::move(clock)), batch_started_(clock_()) {}

void LlmStreamSink::push(records::GenerationStreamItem item) {
  if (auto* piece = std::get_if<records::TextPiece>(&item)) {
    if (current_job_ && *current_job_ != piece->job_id) flush();
    // An empty piece leaves the batch empty, so the next piece sets the start time again.
    if (batch_.empty()) batch_started_ = clock_();
    current_job_ = piece->job_id;
    last_token_ = piece->token_id;
    batch_ += piece->text;
    if (batch_.size() > kMaxBatchBytes || clock_() - batch_started_ >= kMaxBatchAge) flush();
  } else if (auto* summary = std::get_if<records::GenerationSummary>(&item)) {
    flush();
    emit_(LlmEvent{LlmDoneEvent{std::move(*summary)}});
  }
  // Prompt progress has no event of its own.
}

void LlmStreamSink::flush() {
  if (!batch_.empty()) {
    // The job id is set here, since push() assigns it before appending text. std::exchange empties
    // the batch for the next piece.
    emit_(LlmEvent{LlmTextEvent{*current_job_, std::exchange(batch_, std::string()), last_token_}});
  }
  current_job_.reset();
  last_token_.reset();
  batch_started_ = clock_();
}

}  // namespace avno::desktop
