// The speech recording of a live session and the recorded final pass over it: when the live
// transcript degraded, the rest of the recording is transcribed from the last committed point
// in windows of up to 10 s (retried with up to 20 s), continuing the transcript without
// repeating or dropping committed words.
// Thread contract: one owner (the session thread); the recording is read only after the live
// worker was joined.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "assistant/voice/timed_word.h"
#include "assistant/voice/voice_error.h"

namespace avno::transcription {

using voice::CommitContext;
using voice::TranscriptStep;
using voice::VoiceError;

inline constexpr std::uint64_t kRecordingLimit = 28'864'000;  // 30 min and 4 s at 16 kHz

// Every 16 kHz sample of the session as PCM16, with the stretches judged speech.
struct SpeechRecording {
  std::vector<std::uint8_t> audio;                               // little-endian PCM16
  std::vector<std::pair<std::uint64_t, std::uint64_t>> speech;  // ordered, non-overlapping [start, end)

  std::uint64_t samples() const { return audio.size() / 2; }
};

// Appends the first `count` samples; `backlog_limit` when the recording is full.
std::expected<void, VoiceError> record_speech_audio(SpeechRecording& recording, std::span<const float> samples,
                                                    std::size_t count, bool speech);

// Whether speech lies in [a, b).
bool recording_has_speech(const SpeechRecording& recording, std::uint64_t a, std::uint64_t b);

// The length of the first recorded window: all of a read of at most 10 s, else the end of its
// quietest 512-sample block in the 2 s before the 10 s mark (less 1 s).
std::uint64_t quietest_cut(std::span<const float> samples);

// Recognises one window of recorded PCM16 (window-relative words).
using RecordedRecognizer = std::function<std::expected<std::vector<voice::TimedWord>, VoiceError>(
    std::span<const std::uint8_t> pcm16)>;
// Polls the capture (cancel, failure) around each window.
using CapturePoll = std::function<std::expected<void, VoiceError>()>;
// Reports one step to the session (commit, hypothesis, covered mark).
using RecordedReporter = std::function<std::expected<void, VoiceError>(const TranscriptStep&)>;

// The recorded pass from the carried context and words to the end of the recording.
std::expected<void, VoiceError> transcribe_recorded_audio(const SpeechRecording& recording, CommitContext context,
                                                          std::vector<voice::TimedWord> carried,
                                                          const RecordedRecognizer& recognize, const CapturePoll& poll,
                                                          const RecordedReporter& report);

}  // namespace avno::transcription
