// The speech-model layer's one error type (runtime, recogniser, voice-activity model), and its
// wrapping into the voice layer's error with the name of the stage that failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "assistant/voice/voice_error.h"

namespace avno::transcription {

enum class TranscriptionErrorKind : std::uint8_t {
  transcription_model_missing = 0,
  voice_activity_model_missing = 1,
  invalid_input = 2,
  runtime = 3,
  storage_full = 4,
  file_system = 5,
};

struct TranscriptionError {
  TranscriptionErrorKind kind = TranscriptionErrorKind::runtime;
  std::string detail;  // the message of invalid input, runtime and file-system errors

  static TranscriptionError invalid_input(std::string text) { return {TranscriptionErrorKind::invalid_input, std::move(text)}; }
  static TranscriptionError runtime(std::string text) { return {TranscriptionErrorKind::runtime, std::move(text)}; }
  // Storage full for ENOSPC and EDQUOT, else a file-system error with the system's text.
  static TranscriptionError from_system(const std::error_code& error);

  std::string message() const;
  friend bool operator==(const TranscriptionError&, const TranscriptionError&) = default;
};

// The voice error of a speech-model error met in `stage` ("Load voice activity model", ...).
voice::VoiceError with_transcription_stage(std::string_view stage, const TranscriptionError& error);

}  // namespace avno::transcription
