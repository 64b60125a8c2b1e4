/*
 * Turns an error kind into its display text: three kinds return the text they carry in `detail`,
 * the others a fixed sentence.
 */
#include "assistant/voice/voice_error.h"

namespace avno::voice {

std::string VoiceError::message() const {
  // There is no default label, so a compiler with switch warnings on can point out a kind added to
  // the enum without a text here.
  switch (kind) {
    case VoiceErrorKind::invalid:
    case VoiceErrorKind::file_system:
    case VoiceErrorKind::runtime: return detail;
    case VoiceErrorKind::transcription_model_missing: return "Transcription model is not downloaded";
    case VoiceErrorKind::voice_activity_model_missing: return "Voice activity model is not downloaded";
    case VoiceErrorKind::storage_full: return "not enough storage space";
    case VoiceErrorKind::backlog_limit: return "Audio backlog limit reached";
    case VoiceErrorKind::cancelled: return "Voice recording was cancelled";
    case VoiceErrorKind::alignment_lost: return "Speech alignment could not be preserved";
    case VoiceErrorKind::inactive_recording: return "Voice event belongs to an inactive recording";
    case VoiceErrorKind::invalid_state: return "Voice operation is not valid in the current state";
    case VoiceErrorKind::range_not_on_boundary: return "Text range is not on a character boundary";
    case VoiceErrorKind::text_changed: return "Text or destination changed";
    case VoiceErrorKind::finalize_failed: return "Some speech could not be finalized";
    case VoiceErrorKind::composing: return "Keyboard input is still composing";
  }
  // Reached only when `kind` holds a number outside the named values, which the enum's fixed
  // underlying type allows.
  return detail;
}

}  // namespace avno::voice
