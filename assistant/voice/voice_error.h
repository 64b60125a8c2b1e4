// The voice layer's one error type. Its number is shared with the pipeline's `Degraded` event
// kinds, and every command answers it as code "voice" with `message()`.
#pragma once

#include <cstdint>
#include <string>

namespace avno::voice {

enum class VoiceErrorKind : std::uint64_t {
  invalid = 0,
  transcription_model_missing = 1,
  voice_activity_model_missing = 2,
  storage_full = 3,
  file_system = 4,
  backlog_limit = 5,
  cancelled = 6,
  alignment_lost = 7,
  runtime = 8,
  inactive_recording = 9,
  invalid_state = 10,
  range_not_on_boundary = 11,
  text_changed = 12,
  finalize_failed = 13,
  composing = 14,
};

// A plain value. `detail` is the whole display text of the three kinds that carry one
// (invalid, file system, runtime) and empty for the others.
struct VoiceError {
  VoiceErrorKind kind = VoiceErrorKind::invalid;
  std::string detail;

  static VoiceError of(VoiceErrorKind kind) { return VoiceError{kind, {}}; }
  static VoiceError invalid(std::string text) { return VoiceError{VoiceErrorKind::invalid, std::move(text)}; }
  static VoiceError file_system(std::string text) { return VoiceError{VoiceErrorKind::file_system, std::move(text)}; }
  static VoiceError runtime(std::string text) { return VoiceError{VoiceErrorKind::runtime, std::move(text)}; }

  // The text people see.
  std::string message() const;
  std::uint64_t number() const { return static_cast<std::uint64_t>(kind); }

  friend bool operator==(const VoiceError&, const VoiceError&) = default;
};

}  // namespace avno::voice
