#include "assistant/transcription/recorded.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "assistant/voice/recorded_assembly.h"
#include "assistant/voice/rolling.h"
#include "assistant/voice/word_alignment.h"

namespace avno::transcription {
namespace {

using voice::saturating_sub;
using voice::VoiceErrorKind;

constexpr std::uint64_t kReadSpan = 176000;
constexpr std::uint64_t kFirstWindow = 160000;
constexpr std::uint64_t kRetryWindow = 320000;
constexpr std::uint64_t kRetryLead = 16000;
constexpr std::uint64_t kBlock = 512;
constexpr std::uint64_t kBlocks = 62;

std::int16_t to_pcm16(float x) {
  const double scaled = std::round(static_cast<double>(x) * 32768.0);  // halves away from zero
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

std::vector<float> read_samples(const SpeechRecording& r, std::uint64_t a, std::uint64_t b) {
  std::vector<float> out(b - a);
  for (std::uint64_t i = a; i < b; ++i) {
    const auto v = static_cast<std::int16_t>(r.audio[2 * i] | (r.audio[2 * i + 1] << 8));
    out[i - a] = static_cast<float>(v) / 32768.0f;
  }
  return out;
}

bool is_degrading(const VoiceError& e) {
  return e.kind == VoiceErrorKind::alignment_lost || e.kind == VoiceErrorKind::finalize_failed;
}

}  // namespace

std::expected<void, VoiceError> record_speech_audio(SpeechRecording& recording, std::span<const float> samples,
                                                    std::size_t count, bool speech) {
  const std::uint64_t s = recording.samples();
  if (count > saturating_sub(kRecordingLimit, s)) return std::unexpected(VoiceError::of(VoiceErrorKind::backlog_limit));
  recording.audio.reserve(recording.audio.size() + 2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = static_cast<std::uint16_t>(to_pcm16(samples[i]));
    recording.audio.push_back(static_cast<std::uint8_t>(v & 0xFF));
    recording.audio.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  if (count > 0 && speech) {
    if (!recording.speech.empty() && recording.speech.back().second == s) {
      recording.speech.back().second = s + count;
    } else {
      recording.speech.emplace_back(s, s + count);
    }
  }
  return {};
}

bool recording_has_speech(const SpeechRecording& recording, std::uint64_t a, std::uint64_t b) {
  if (a >= b) return false;
  const auto it = std::ranges::upper_bound(recording.speech, a, {}, [](const auto& range) { return range.second; });
  return it != recording.speech.end() && it->first < b;
}

std::uint64_t quietest_cut(std::span<const float> samples) {
  const std::uint64_t count = samples.size();
  if (count <= kFirstWindow) return count;
  const std::uint64_t m = std::min(count - 16000, kFirstWindow);
  const std::uint64_t from = m - 32000;
  std::uint64_t best = from + kBlock;
  double best_energy = -1;
  for (std::uint64_t b = 0; b < kBlocks; ++b) {
    double energy = 0;
    for (std::uint64_t i = from + b * kBlock; i < from + (b + 1) * kBlock; ++i) energy += double(samples[i]) * samples[i];
    if (best_energy < 0 || energy < best_energy) {
      best_energy = energy;
      best = from + (b + 1) * kBlock;
    }
  }
  return best;
}

std::expected<void, VoiceError> transcribe_recorded_audio(const SpeechRecording& recording, CommitContext context,
                                                          std::vector<voice::TimedWord> carried,
                                                          const RecordedRecognizer& recognize, const CapturePoll& poll,
                                                          const RecordedReporter& report) {
  const std::uint64_t n = recording.samples();
  const auto settle = [&](std::uint64_t mark, const std::vector<voice::TimedWord>& words) {
    CommitContext settled = context;
    settled.committed_mark = mark;
    return report(voice::recorded_pass_state(settled, words));
  };
  if (recording.speech.empty() && carried.empty()) return settle(n, {});
  while (context.committed_mark < n) {
    const std::uint64_t r = context.committed_mark;
    const std::uint64_t u = context.last_word ? saturating_sub(context.last_word->start, voice::kCommitGuard) : r;
    const auto read = read_samples(recording, u, std::min(u + kReadSpan, n));
    const std::uint64_t retry_start = u < r ? saturating_sub(u, kRetryLead) : u;
    const std::pair<std::uint64_t, std::uint64_t> candidates[] = {
        {u, u + quietest_cut(read)}, {retry_start, std::min(retry_start + kRetryWindow, n)}};
    std::optional<VoiceError> pending;
    bool advanced = false, reached_end = false;
    for (std::size_t c = 0; c < 2 && !advanced; ++c) {
      const auto [s, e] = candidates[c];
      if (e <= r || (c == 1 && candidates[0] == candidates[1])) continue;
      if (auto polled = poll(); !polled) return polled;
      auto words = recognize(std::span(recording.audio).subspan(2 * s, 2 * (e - s)));
      if (auto polled = poll(); !polled) return polled;
      auto step = words ? voice::assemble_recorded_transcript(context, std::move(*words), carried, s, e, e == n)
                        : std::expected<TranscriptStep, VoiceError>(std::unexpected(words.error()));
      if (!step) {
        if (step.error().kind == VoiceErrorKind::cancelled) return std::unexpected(step.error());
        if (!is_degrading(step.error())) {
          (void)report(voice::recorded_pass_state(context, carried));
          return std::unexpected(step.error());
        }
        pending = step.error();
        continue;
      }
      if (!step->committed_text && step->remaining.empty() && !recording_has_speech(recording, r, e)) {
        CommitContext quiet = step->context;
        quiet.committed_mark = e == n ? n : std::max(r, saturating_sub(e, voice::kCommitGuard));
        *step = voice::recorded_pass_state(quiet, {});
      }
      context = step->context;
      carried = step->remaining;
      if (auto reported = report(*step); !reported) return reported;
      if (context.committed_mark > r) {
        advanced = true;
        reached_end = e == n;
      } else {
        pending = VoiceError::of(VoiceErrorKind::finalize_failed);
      }
    }
    if (!advanced) {
      (void)report(voice::recorded_pass_state(context, carried));
      return std::unexpected(pending.value_or(VoiceError::of(VoiceErrorKind::finalize_failed)));
    }
    if (reached_end) break;
  }
  const std::uint64_t r = context.committed_mark;
  if (recording_has_speech(recording, std::min(r + voice::kFinalTolerance, n), n)) {
    return std::unexpected(VoiceError::of(VoiceErrorKind::finalize_failed));
  }
  if (r < n) return settle(n, carried);
  return {};
}

}  // namespace avno::transcription
