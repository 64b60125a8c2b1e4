/*
 * Builds the speech-model layer's errors from system errors and translates them into the voice
 * layer's errors. Kinds with a fixed meaning keep only their kind on the way, while the others
 * carry the stage name in front of their detail.
 */
#include "assistant/transcription/transcription_error.h"

#include <cerrno>

namespace avno::transcription {

using voice::VoiceError;
using voice::VoiceErrorKind;

TranscriptionError TranscriptionError::from_system(const std::error_code& error) {
  // A number is read as an errno value only in these two categories, since the same number can
  // mean something else in another category.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    if (error.value() == ENOSPC || error.value() == EDQUOT) return {TranscriptionErrorKind::storage_full, {}};
  }
  return {TranscriptionErrorKind::file_system, error.message()};
}

std::string TranscriptionError::message() const {
  switch (kind) {
    case TranscriptionErrorKind::transcription_model_missing: return "Transcription model is not downloaded";
    case TranscriptionErrorKind::voice_activity_model_missing: return "Voice activity model is not downloaded";
    case TranscriptionErrorKind::storage_full: return "not enough storage space";
    default: return detail;
  }
}

VoiceError with_transcription_stage(std::string_view stage, const TranscriptionError& error) {
  // Uses the raw detail, as in "Load voice activity model: bad graph"; the missing-model and
  // storage-full cases below discard this text.
  const std::string staged = std::string(stage) + ": " + error.detail;
  switch (error.kind) {
    case TranscriptionErrorKind::transcription_model_missing: return VoiceError::of(VoiceErrorKind::transcription_model_missing);
    case TranscriptionErrorKind::voice_activity_model_missing: return VoiceError::of(VoiceErrorKind::voice_activity_model_missing);
    case TranscriptionErrorKind::invalid_input: return VoiceError::invalid(staged);
    case TranscriptionErrorKind::runtime: return VoiceError::runtime(staged);
    case TranscriptionErrorKind::storage_full: return VoiceError::of(VoiceErrorKind::storage_full);
    case TranscriptionErrorKind::file_system: return VoiceError::file_system(staged);
  }
  // Reached only by a value outside the enumerators. With no default label, compilers can warn
  // when a new kind is not handled.
  return VoiceError::runtime(staged);
}

}  // namespace avno::transcription
