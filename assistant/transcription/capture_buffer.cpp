/*
 * Hands audio chunks from a feeding thread to a session thread and carries the signals that end a
 * capture. push() adds at the back and pop() takes from the front, under one mutex that also
 * guards the finish request. Finishing lets queued audio be read to the end, while cancelling or
 * failing is reported through atomic flags that can be read without the lock. None of these states
 * is ever reset, so a buffer serves one session.
 */
#include "assistant/transcription/capture_buffer.h"

namespace avno::transcription {
namespace {

// Bounds the queue when chunks are tiny and the byte limit would be slow to take effect.
constexpr std::size_t kMaxQueuedChunks = 128;

}  // namespace

using voice::VoiceErrorKind;

std::expected<std::shared_ptr<CaptureBuffer>, VoiceError> CaptureBuffer::create(std::uint32_t sample_rate,
                                                                                std::uint16_t channels) {
  if (sample_rate < 8000 || sample_rate > 48000 || channels < 1 || channels > 2) {
    return std::unexpected(VoiceError::invalid(kCaptureFormatRefusal));
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<CaptureBuffer>(new CaptureBuffer(sample_rate, channels));
}

std::expected<bool, VoiceError> CaptureBuffer::push(std::span<const std::uint8_t> bytes) {
  if (cancelled()) return std::unexpected(VoiceError::of(VoiceErrorKind::cancelled));
  if (failed()) return std::unexpected(VoiceError::of(VoiceErrorKind::backlog_limit));
  const std::size_t frame_bytes = 2u * channels_;
  // A fifth of the rate is 200 ms: at 16 kHz, 3200 frames pass and 3201 fail. An empty chunk also
  // fails the capture for good.
  if (bytes.empty() || bytes.size() % frame_bytes != 0 || bytes.size() / frame_bytes > sample_rate_ / 5) {
    failed_.store(true, std::memory_order_release);
    return std::unexpected(
        VoiceError::invalid("Capture buffer must contain complete PCM16 frames and at most 200 ms of audio"));
  }
  // Copied before locking, so the allocation does not hold up the reader.
  std::vector<std::uint8_t> chunk(bytes.begin(), bytes.end());
  std::lock_guard lock(mutex_);
  // Tested under the same lock that sets it, so no chunk is queued after a finish request.
  if (finish_requested_) return true;
  // Counted before the backlog check, so the watchdog sees that audio arrived.
  frames_fed_.fetch_add(bytes.size() / frame_bytes, std::memory_order_acq_rel);
  // Two bytes per sample times two seconds: 64000 bytes for 16 kHz mono, 384000 for 48 kHz stereo.
  const std::uint64_t limit = std::uint64_t{sample_rate_} * channels_ * 4;
  if (queued_bytes_ + chunk.size() > limit || queue_.size() >= kMaxQueuedChunks) {
    failed_.store(true, std::memory_order_release);
    return std::unexpected(VoiceError::of(VoiceErrorKind::backlog_limit));
  }
  queued_bytes_ += chunk.size();
  queue_.push_back(std::move(chunk));
  return false;
}

std::optional<std::vector<std::uint8_t>> CaptureBuffer::pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  auto chunk = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= chunk.size();
  return chunk;
}

// Once true it stays true, because push() adds nothing after a finish request; a reader may stop
// on it.
bool CaptureBuffer::drained() {
  std::lock_guard lock(mutex_);
  return finish_requested_ && queue_.empty();
}

bool CaptureBuffer::finish_requested() {
  std::lock_guard lock(mutex_);
  return finish_requested_;
}

std::expected<void, VoiceError> CaptureBuffer::poll_control() const {
  // Cancellation is tested first and so wins when both flags are set.
  if (cancelled()) return std::unexpected(VoiceError::of(VoiceErrorKind::cancelled));
  if (failed()) return std::unexpected(VoiceError::of(VoiceErrorKind::backlog_limit));
  return {};
}

std::expected<void, VoiceError> CaptureBuffer::begin_session() {
  // The exchange reads and sets in one step, so of several concurrent callers just one gets
  // through.
  if (started_.exchange(true, std::memory_order_acq_rel)) {
    return std::unexpected(VoiceError::of(VoiceErrorKind::invalid_state));
  }
  if (auto control = poll_control(); !control) {
    close();
    return control;
  }
  return {};
}

void CaptureBuffer::request_finish() {
  std::lock_guard lock(mutex_);
  finish_requested_ = true;
}

void CaptureBuffer::request_cancel() {
  // Stored before the finish request, so a thread that sees the finish caused by this call also
  // sees the cancellation.
  cancelled_.store(true, std::memory_order_release);
  request_finish();
}

bool CaptureBuffer::finish_if_empty() {
  std::lock_guard lock(mutex_);
  // Test and set share one lock; otherwise a chunk could arrive in between and be left behind a
  // finish.
  if (!queue_.empty()) return false;
  finish_requested_ = true;
  return true;
}

void CaptureBuffer::close() {
  std::lock_guard lock(mutex_);
  finish_requested_ = true;
  queue_.clear();
  queued_bytes_ = 0;
}

std::uint64_t CaptureBuffer::live_samples_fed() const {
  // Multiplies before dividing to keep precision: 1000 frames at 48 kHz count as 333 samples.
  return frames_fed_.load(std::memory_order_acquire) * 16000 / sample_rate_;
}

}  // namespace avno::transcription
