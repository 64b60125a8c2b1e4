/*
 * Keeps the phase, stop reason and audio marks of a voice session consistent. While the session
 * listens, audio ranges move `accepted_end` forward and decide between listening and countdown. A
 * stop reason moves it to finishing, where drained audio may still extend the range, and
 * finalising then settles the transcript.
 */
#include "desktop/commands/voice/capture_phase.h"

#include "assistant/transcription/transcript_text.h"
#include "assistant/voice/composer.h"

namespace avno::desktop::voice {
namespace {

auto invalid_state() { return std::unexpected(VoiceError::of(VoiceErrorKind::invalid_state)); }

}  // namespace

// Works from the marks alone and ignores `awaiting_first_words`. With speech ending at 16000, the
// countdown holds from 25600 on.
void set_plain_phase(CapturePhaseState& state) {
  const bool counting = state.last_speech_end && state.accepted_end >= *state.last_speech_end + kCountdownAfterSpeech;
  state.phase = counting ? VoicePhase::countdown : VoicePhase::listening;
}

// While first words are awaited, the stop comes no earlier than `kNoSpeechStop`. Speech ending at
// 100000 gives 240000 in that case and 148000 otherwise; speech ending at 200000 gives 248000
// either way.
std::uint64_t countdown_stop_mark(const CapturePhaseState& state) {
  const std::uint64_t mark = state.last_speech_end.value_or(0) + kStopAfterSpeech;
  return state.awaiting_first_words && mark <= kNoSpeechStop ? kNoSpeechStop : mark;
}

std::expected<std::optional<StopReason>, VoiceError> advance_capture_phase(CapturePhaseState& state, std::uint64_t start,
                                                                           std::uint64_t end, bool speech) {
  if (state.phase != VoicePhase::listening && state.phase != VoicePhase::countdown) return invalid_state();
  // Ranges must join exactly: after [0, 512) the next one has to start at 512, or the marks would
  // no longer match the audio.
  if (start >= end || start != state.accepted_end) {
    return std::unexpected(VoiceError::invalid("Audio must be continuous and contain a valid speech range"));
  }
  if (speech) {
    state.last_speech_end = end;
    state.phase = VoicePhase::listening;
  }
  state.accepted_end = end;
  // The limit is the last sample count still allowed, so an end of 28800000 stops the session.
  if (end > kDurationLimit) return StopReason::duration_limit;
  if (!state.last_speech_end && end >= kNoSpeechStop) return StopReason::no_speech;
  std::uint64_t mark = kFirstWordsCountdown;
  if (state.last_speech_end) {
    const std::uint64_t last = *state.last_speech_end;
    // Both branches leave 38400 samples of countdown before the stop mark, and they meet at the
    // boundary: speech ending at 192000 gives 201600 by either formula.
    mark = state.awaiting_first_words && last + kStopAfterSpeech <= kNoSpeechStop ? kFirstWordsCountdown
                                                                                   : last + kCountdownAfterSpeech;
  }
  state.phase = !state.last_speech_end || end < mark ? VoicePhase::listening : VoicePhase::countdown;
  return std::nullopt;
}

// The first reason normally stays. A failure replaces an earlier one, and a discard replaces any
// and closes the session, even one not started. So `failed` after `duration_limit` is stored but
// returns false.
std::expected<bool, VoiceError> apply_stop_reason(CapturePhaseState& state, StopReason reason) {
  if (state.phase == VoicePhase::closed) return false;
  const bool first = !state.stop_reason;
  if (reason == StopReason::discarded) {
    state.phase = VoicePhase::closed;
    state.stop_reason = reason;
    return first;
  }
  if (!state.started) return invalid_state();
  if (reason == StopReason::failed || !state.stop_reason) state.stop_reason = reason;
  state.phase = VoicePhase::finishing;
  return first;
}

std::expected<void, VoiceError> check_recognition_coverage(CapturePhaseState& state, std::uint64_t mark) {
  if (!state.started) return invalid_state();
  // Coverage may repeat its old value but never go back or pass the accepted audio.
  if (mark < state.recognised_coverage || mark > state.accepted_end) {
    return std::unexpected(VoiceError::invalid("Recognition coverage is outside the accepted audio range"));
  }
  state.recognised_coverage = mark;
  return {};
}

// Audio still buffered when the session stopped is added here without the timing policy, so it
// cannot trigger another stop.
std::expected<void, VoiceError> check_drained_audio(CapturePhaseState& state, std::uint64_t start, std::uint64_t end) {
  if (!state.started || state.phase == VoicePhase::closed || !state.stop_reason) return invalid_state();
  if (start >= end || start != state.accepted_end) {
    return std::unexpected(VoiceError::invalid("Drained audio must continue the accepted audio range"));
  }
  state.accepted_end = end;
  return {};
}

std::expected<void, VoiceError> finalize_transcript(CapturePhaseState& state, bool ok) {
  if (!state.started || !state.stop_reason) return invalid_state();
  // Clearing this makes a second finalisation fail, so the hypothesis is not appended twice.
  state.started = false;
  // Accepted audio beyond the recognised mark also counts as incomplete, even when the pipeline
  // reported success.
  state.incomplete = !ok || state.recognised_coverage < state.accepted_end || state.stop_reason == StopReason::failed;
  if (state.phase != VoicePhase::closed) state.phase = VoicePhase::ready;
  std::string text = state.transcript;
  text.append(avno::voice::word_separator(state.transcript, state.hypothesis)).append(state.hypothesis);
  state.transcript = transcription::clean_transcript_text(text);
  state.hypothesis.clear();
  return {};
}

}  // namespace avno::desktop::voice
