// The phase machine of a session: the timing policy that turns listening into the countdown and
// stops the session, the range checks on pipeline marks, and the end-of-session finalisation.
// Pure functions on a `CapturePhaseState` the caller holds locked.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "desktop/commands/voice/voice_session.h"

namespace avno::desktop::voice {

// Marks in samples at 16 kHz.
inline constexpr std::uint64_t kCountdownAfterSpeech = 9600;    // 0.6 s
inline constexpr std::uint64_t kStopAfterSpeech = 48000;        // 3 s
inline constexpr std::uint64_t kNoSpeechStop = 240000;          // 15 s
inline constexpr std::uint64_t kFirstWordsCountdown = 201600;   // 12.6 s
inline constexpr std::uint64_t kDurationLimit = 28'799'999;     // 30 minutes

// Takes the next stretch of audio [start, end) with its speech decision; a stop reason when the
// timing policy ends the session.
std::expected<std::optional<StopReason>, VoiceError> advance_capture_phase(CapturePhaseState& state, std::uint64_t start,
                                                                           std::uint64_t end, bool speech);

// True when this was the first reason.
std::expected<bool, VoiceError> apply_stop_reason(CapturePhaseState& state, StopReason reason);

// Listening or countdown by speech seen and the audio accepted since.
void set_plain_phase(CapturePhaseState& state);

std::expected<void, VoiceError> check_recognition_coverage(CapturePhaseState& state, std::uint64_t mark);
std::expected<void, VoiceError> check_drained_audio(CapturePhaseState& state, std::uint64_t start, std::uint64_t end);

// Ends the session's transcript: marks it incomplete when needed, cleans the text and sets the
// phase ready (unless closed).
std::expected<void, VoiceError> finalize_transcript(CapturePhaseState& state, bool ok);

// The silence mark at which the countdown ends the session.
std::uint64_t countdown_stop_mark(const CapturePhaseState& state);

}  // namespace avno::desktop::voice
