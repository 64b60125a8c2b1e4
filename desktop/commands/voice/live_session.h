// The live transcription session of one voice run: its session thread drains the capture,
// normalises and gates the audio through the voice-activity model, cuts rolling windows out of
// the speech and hands them to one worker thread that owns the recogniser, applies the answers
// to the rolling transcript, and reports everything to the event sink. When the live path
// degraded, the session ends with the recorded pass over the whole recording.
// Thread contract: `run_voice_session_thread` runs on the calling (blocking-pool) thread and
// starts and joins the worker; the capture is shared with `voice_feed`.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "assistant/transcription/capture_buffer.h"
#include "assistant/transcription/speech_models.h"
#include "assistant/transcription/voice_activity.h"
#include "assistant/voice/timed_word.h"
#include "desktop/commands/voice/session_event.h"

namespace avno::desktop::voice {

using avno::voice::VoiceError;
using avno::voice::VoiceErrorKind;

// The sink's answer to one event (handle_voice_event bound to its context).
using SessionEventSink = std::function<std::expected<SinkControl, VoiceError>(const SessionEvent&)>;

using WindowWords = std::expected<std::vector<avno::voice::TimedWord>, VoiceError>;

// The speech models as the session uses them. `load` runs first on the worker; the two
// recognitions give window-relative words.
struct SessionRecognizer {
  std::function<std::expected<void, VoiceError>()> load;
  std::function<WindowWords(std::span<const float> samples)> live;
  std::function<WindowWords(std::span<const std::uint8_t> pcm16)> recorded;
};

// The recogniser of `models`, checking `capture` for cancellation.
SessionRecognizer speech_model_recognizer(std::shared_ptr<transcription::SpeechModels> models,
                                          transcription::SharedCapture capture);

using VoiceActivityLoader =
    std::function<std::expected<std::unique_ptr<transcription::VoiceActivityDetector>, VoiceError>()>;

// The whole session: capture start, voice-activity model, resampler, the loop and the recorded
// pass when needed. The transcript lives in the session the sink updates.
std::expected<void, VoiceError> run_voice_session_thread(const transcription::SharedCapture& capture,
                                                         const VoiceActivityLoader& load_voice_activity,
                                                         const SessionRecognizer& recognizer, const SessionEventSink& sink);

}  // namespace avno::desktop::voice
