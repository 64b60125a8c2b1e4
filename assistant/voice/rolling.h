// The rolling transcript of a live session: it keeps the recent 16 kHz audio, follows speech
// segments from the voice-activity decisions, cuts growing recognition windows out of the
// current segment, and commits a word once three consecutive windows agree on it and it lies
// 1.5 s behind the newest audio. Committed words never change; the rest is the hypothesis.
// Positions are absolute samples of the session's 16 kHz stream.
// Thread contract: one owner (the session thread).
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "assistant/voice/timed_word.h"
#include "assistant/voice/voice_error.h"

namespace avno::voice {

inline constexpr std::uint64_t kRetainedLimit = 480000;  // 30 s
inline constexpr std::uint64_t kBacklogLimit = 160000;   // 10 s
inline constexpr std::uint64_t kWindowLength = 160000;
inline constexpr std::uint64_t kWindowGrowth = 8000;     // 0.5 s, also the shortest window
inline constexpr std::uint64_t kPreRoll = 16000;         // 1 s
inline constexpr std::uint64_t kSegmentSilence = 48000;  // 3 s
inline constexpr std::uint64_t kCommitGuard = 24000;     // 1.5 s, also the slide-back
inline constexpr std::uint64_t kFinalTolerance = 8000;

struct SpeechSegment {
  bool closed = false;
  std::uint64_t end = 0;  // once closed
  std::uint64_t start = 0;
  std::uint64_t last_speech = 0;
};

struct RecognitionWindow {
  std::vector<float> samples;
  std::uint64_t number = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool final = false;
};

class RollingTranscript {
 public:
  RollingTranscript();

  // One voice-activity frame. `backlog_limit` when more than 10 s wait for recognition or more
  // than 30 s would be retained.
  std::expected<void, VoiceError> append_live_audio(std::span<const float> samples, bool speech);
  // Closes the last segment, if open, at the retained end.
  void close_open_segment();
  // The next window of the front segment, when none is in flight and one is due.
  std::expected<std::optional<RecognitionWindow>, VoiceError> next_recognition_window();
  // Applies the words (window-relative) recognised in the window in flight. `inactive_recording`
  // for any other window; `alignment_lost` and `finalize_failed` degrade the session.
  std::expected<TranscriptStep, VoiceError> apply_recognition(std::uint64_t number, std::uint64_t start, std::uint64_t end,
                                                              bool final, std::vector<TimedWord> words);
  CommitContext current_commit_context() const;

  bool has_segment() const { return !segments_.empty(); }
  bool window_in_flight() const { return in_flight_kind_ != kNone; }
  std::uint64_t retained_start() const { return retained_start_; }
  std::uint64_t retained_end() const { return retained_start_ + count_; }
  std::uint64_t committed_mark() const { return committed_mark_; }
  const std::deque<SpeechSegment>& segments() const { return segments_; }

  // Low level, exposed for the range rules.
  std::expected<void, VoiceError> append_retained_samples(std::uint64_t offset, std::span<const float> samples);
  std::expected<void, VoiceError> drop_processed_audio(std::uint64_t mark, std::uint64_t start);
  std::expected<std::vector<float>, VoiceError> copy_retained_window(std::uint64_t start, std::uint64_t end) const;
  void trim_idle_audio();

 private:
  static constexpr std::uint8_t kPartial = 0, kFinal = 1, kNone = 2;

  float& at(std::uint64_t i) { return ring_[(head_ + i) % ring_.size()]; }
  float at(std::uint64_t i) const { return ring_[(head_ + i) % ring_.size()]; }

  std::vector<float> ring_;  // retained samples, `count_` of them from `head_`
  std::size_t head_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t retained_start_ = 0;
  std::uint64_t processed_mark_ = 0;
  std::deque<SpeechSegment> segments_;
  std::vector<TimedWord> previous_words_;
  std::vector<std::uint8_t> agreement_;
  std::optional<TimedWord> last_committed_;
  std::uint64_t in_flight_number_ = 0, in_flight_start_ = 0, in_flight_end_ = 0;
  std::uint8_t in_flight_kind_ = kNone;
  std::uint64_t committed_mark_ = 0;
  std::uint64_t last_window_end_ = 0;
  std::uint64_t window_counter_ = 0;
};

}  // namespace avno::voice
