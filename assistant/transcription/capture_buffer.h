// The capture buffer: the queue of PCM16 chunks between `voice_feed` on the event-loop thread
// and the session thread, with the session's capture control flags.
// Own synchronisation: the queue, its byte total and the finish request are guarded by `mutex_`;
// the counters and flags are atomics; every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "assistant/voice/voice_error.h"

namespace avno::transcription {

using voice::VoiceError;

// Refusal of a capture format outside 8 to 48 kHz or 1 to 2 channels (U+2013 dash).
inline constexpr const char* kCaptureFormatRefusal = "Capture requires 8\u201348 kHz PCM16 with one or two channels";

class CaptureBuffer {
 public:
  // Refused with `kCaptureFormatRefusal` outside 8000..48000 Hz or 1..2 channels.
  static std::expected<std::shared_ptr<CaptureBuffer>, VoiceError> create(std::uint32_t sample_rate,
                                                                          std::uint16_t channels);

  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }

  // Queues one chunk of little-endian interleaved PCM16. True when it was ignored because the
  // finish was requested. A malformed chunk or a full queue sets failed and is refused.
  std::expected<bool, VoiceError> push(std::span<const std::uint8_t> bytes);
  // The oldest chunk, or none.
  std::optional<std::vector<std::uint8_t>> pop();

  bool drained();                // finish requested and queue empty
  bool finish_requested();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Cancelled: `cancelled`; failed: `backlog_limit`.
  std::expected<void, VoiceError> poll_control() const;
  // Once only (else `invalid_state`); a cancelled or failed capture is closed and refused.
  std::expected<void, VoiceError> begin_session();
  void request_finish();
  void request_cancel();
  // Requests the finish when nothing is queued; true when it did.
  bool finish_if_empty();
  // Requests the finish and drops everything queued.
  void close();
  // Frames fed so far as 16 kHz samples (rounded down).
  std::uint64_t live_samples_fed() const;

 private:
  CaptureBuffer(std::uint32_t sample_rate, std::uint16_t channels) : sample_rate_(sample_rate), channels_(channels) {}

  const std::uint32_t sample_rate_;
  const std::uint16_t channels_;
  std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> queue_;  // guarded by mutex_
  std::uint64_t queued_bytes_ = 0;               // guarded by mutex_
  bool finish_requested_ = false;                // guarded by mutex_
  std::atomic<std::uint64_t> frames_fed_{0};     // added to under mutex_
  std::atomic<bool> failed_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> started_{false};
};

using SharedCapture = std::shared_ptr<CaptureBuffer>;

}  // namespace avno::transcription
