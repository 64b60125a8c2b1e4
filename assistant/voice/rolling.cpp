/*
 * Buffers live audio in a ring, groups it into speech segments, and turns recognition results into
 * committed and tentative words. `append_live_audio` opens and closes segments,
 * `next_recognition_window` cuts a window from the front segment and marks it in flight, and
 * `apply_recognition` must answer that same window before another is issued. Applying a result
 * moves the committed and processed marks, which in turn decides how much audio is released. While
 * no segment exists, only a short pre-roll is kept.
 */
#include "assistant/voice/rolling.h"

#include <algorithm>
#include <cmath>

#include "assistant/voice/word_alignment.h"

namespace avno::voice {
namespace {

// A word counts 1 when first seen, so 3 means three windows in a row.
constexpr std::uint8_t kStableCount = 3;

VoiceError error_of(VoiceErrorKind kind) { return VoiceError::of(kind); }

}  // namespace

// The ring gets its full size once; `at` wraps indexes by that size, and appends never grow it.
RollingTranscript::RollingTranscript() : ring_(kRetainedLimit, 0.0f) {}

std::expected<void, VoiceError> RollingTranscript::append_retained_samples(std::uint64_t offset,
                                                                           std::span<const float> samples) {
  // Audio must continue exactly at the retained end, because a sample's position is derived from
  // its index in the ring.
  if (offset != retained_end() || !std::ranges::all_of(samples, [](float s) { return std::isfinite(s); })) {
    return std::unexpected(VoiceError::invalid("Invalid audio offset or samples"));
  }
  std::uint64_t new_end = 0;
  if (__builtin_add_overflow(offset, samples.size(), &new_end)) return std::unexpected(VoiceError::invalid("Audio offset overflow"));
  // Both limits are tested before anything is written, so a refused append leaves the buffer as it
  // was. With the processed mark at 0, an end of 160000 is accepted and 160001 is not.
  if (count_ + samples.size() > kRetainedLimit || new_end - processed_mark_ > kBacklogLimit) {
    return std::unexpected(error_of(VoiceErrorKind::backlog_limit));
  }
  for (float s : samples) at(count_++) = s;
  return {};
}

std::expected<void, VoiceError> RollingTranscript::drop_processed_audio(std::uint64_t mark, std::uint64_t start) {
  // The accepted order is retained start <= `start` <= `mark` <= retained end, and the processed
  // mark may not move back.
  if (mark < processed_mark_ || mark < start || start < retained_start_ || mark > retained_end()) {
    return std::unexpected(VoiceError::invalid("Invalid processed audio range"));
  }
  const std::uint64_t dropped = start - retained_start_;
  // Samples are released by moving the head, not by erasing. A head of 479000 with 2000 dropped
  // wraps to 1000.
  head_ = static_cast<std::size_t>((head_ + dropped) % ring_.size());
  count_ -= dropped;
  retained_start_ = start;
  processed_mark_ = mark;
  return {};
}

std::expected<std::vector<float>, VoiceError> RollingTranscript::copy_retained_window(std::uint64_t start,
                                                                                     std::uint64_t end) const {
  // `start > end` is tested before the subtraction, which would otherwise wrap around.
  if (start < retained_start_ || start > end || end > retained_end() || end - start > kWindowLength) {
    return std::unexpected(VoiceError::invalid("Audio window is outside the retained range"));
  }
  std::vector<float> out(end - start);
  for (std::uint64_t i = 0; i < out.size(); ++i) out[i] = at(start - retained_start_ + i);
  return out;
}

void RollingTranscript::trim_idle_audio() {
  // Segments still need their audio, so trimming waits until none is left.
  if (!segments_.empty()) return;
  const std::uint64_t end = retained_end();
  (void)drop_processed_audio(end, std::max(retained_start_, saturating_sub(end, kPreRoll)));
  // The mark follows the retained start, so a later segment is not measured against audio that is
  // gone. With audio from 0 to 50000, the start and a lower mark both become 34000.
  committed_mark_ = std::max(committed_mark_, retained_start_);
}

std::expected<void, VoiceError> RollingTranscript::append_live_audio(std::span<const float> samples, bool speech) {
  if (samples.empty()) return std::unexpected(VoiceError::invalid("Audio buffer is empty"));
  const std::uint64_t previous_end = retained_end();
  if (auto appended = append_retained_samples(previous_end, samples); !appended) return appended;
  const std::uint64_t new_end = retained_end();
  const bool open = !segments_.empty() && !segments_.back().closed;
  if (speech) {
    if (open) {
      segments_.back().last_speech = new_end;
    } else {
      // The floor stops the pre-roll from reaching into committed audio or the previous segment.
      // Speech after position 50000 would start at 34000, but if the last segment ended at 40000
      // it starts there.
      const std::uint64_t floor = segments_.empty() ? committed_mark_ : segments_.back().end;
      segments_.push_back(SpeechSegment{.closed = false, .end = 0,
                                        .start = std::max({retained_start_, saturating_sub(previous_end, kPreRoll), floor}),
                                        .last_speech = new_end});
    }
  } else if (open && new_end - segments_.back().last_speech > kSegmentSilence - 1) {
    // The segment ends at the current audio end, so it includes the silence that closed it.
    segments_.back().closed = true;
    segments_.back().end = new_end;
  }
  if (segments_.empty()) trim_idle_audio();
  return {};
}

void RollingTranscript::close_open_segment() {
  if (segments_.empty() || segments_.back().closed) return;
  segments_.back().closed = true;
  segments_.back().end = retained_end();
}

std::expected<std::optional<RecognitionWindow>, VoiceError> RollingTranscript::next_recognition_window() {
  if (window_in_flight() || segments_.empty()) return std::nullopt;
  const SpeechSegment& front = segments_.front();
  const std::uint64_t start = front.start;
  std::uint64_t end = 0;
  bool final = false;
  if (front.closed) {
    // A closed segment longer than one window is not final yet. A segment from 0 to 200000 first
    // gives 0 to 160000 as a partial window.
    end = std::min(front.end, start + kWindowLength);
    final = front.end <= start + kWindowLength;
  } else {
    end = std::min(retained_end(), start + kWindowLength);
  }
  const std::uint64_t length = saturating_sub(end, start);
  // A final or full window is due at once; others need 8000 samples and 8000 more than the last
  // window's end. After a window ending at 24000, audio up to 30000 waits and 32000 is due.
  const bool due = final || length == kWindowLength || (length >= kWindowGrowth && end >= last_window_end_ + kWindowGrowth);
  if (!due) return std::nullopt;
  // Copying comes before the in-flight fields are set, so a failed copy leaves no window waiting
  // for an answer.
  auto samples = copy_retained_window(start, end);
  if (!samples) return std::unexpected(samples.error());
  ++window_counter_;
  in_flight_number_ = window_counter_;
  in_flight_start_ = start;
  in_flight_end_ = end;
  in_flight_kind_ = final ? kFinal : kPartial;
  return RecognitionWindow{std::move(*samples), window_counter_, start, end, final};
}

CommitContext RollingTranscript::current_commit_context() const { return CommitContext{last_committed_, committed_mark_}; }

std::expected<TranscriptStep, VoiceError> RollingTranscript::apply_recognition(std::uint64_t number, std::uint64_t t,
                                                                              std::uint64_t o, bool final,
                                                                              std::vector<TimedWord> words) {
  // Number, range and finality must all match, so a late or repeated answer cannot change the
  // transcript.
  if (in_flight_kind_ == kNone || in_flight_kind_ != (final ? kFinal : kPartial) || in_flight_number_ != number ||
      in_flight_start_ != t || in_flight_end_ != o) {
    return std::unexpected(error_of(VoiceErrorKind::inactive_recording));
  }
  if (auto shifted = shift_word_timings(words, t, o); !shifted) return std::unexpected(shifted.error());
  const CommitContext context = current_commit_context();
  auto pos_found = find_resume_index(context, words);
  if (!pos_found) return std::unexpected(pos_found.error());
  // The previous list still contains words committed since, so both lists are cut after the last
  // committed word before they are compared.
  auto off_found = find_resume_index(context, previous_words_);
  if (!off_found) return std::unexpected(off_found.error());
  const std::size_t pos = std::min(*pos_found, words.size()), off = std::min(*off_found, previous_words_.size());

  std::vector<std::uint8_t> counts(words.size(), 1);
  const std::size_t k = agreeing_prefix_len(std::span(words).subspan(pos), std::span(previous_words_).subspan(off));
  // A word in the agreeing prefix inherits its earlier count plus one; the rest restart at 1. The
  // cap keeps the sum within a byte.
  for (std::size_t x = 0; x < k; ++x) counts[pos + x] = static_cast<std::uint8_t>(std::min(255, agreement_[off + x] + 1));

  std::size_t stable = 0;
  while (pos + stable < words.size() && counts[pos + stable] >= kStableCount) ++stable;
  std::size_t candidates = 0;
  if (stable >= 3) {
    // The last two stable words are held back even if they lie before the guard: with 3 stable
    // words at most 1 is committed, with 5 at most 3.
    const std::uint64_t guard = saturating_sub(o, kCommitGuard);
    while (candidates < stable - 2 && words[pos + candidates].end <= guard) ++candidates;
  }
  const std::size_t c = final ? words.size() - pos : candidates;
  // A final window must yield words that reach to within 8000 samples of the segment's last
  // speech. `words.back()` is read only when `c` is not zero, so the list is not empty there.
  if (final && (c == 0 || words.back().end + kFinalTolerance < segments_.front().last_speech)) {
    return std::unexpected(error_of(VoiceErrorKind::finalize_failed));
  }

  TranscriptStep step;
  if (c > 0) {
    // A final window commits through its own end, not just the last word, which covers trailing
    // silence as well.
    const std::uint64_t commit_end = final ? o : words[pos + c - 1].end;
    if (committed_mark_ >= commit_end) return std::unexpected(error_of(VoiceErrorKind::alignment_lost));
    step.committed_text = join_transcript_segments(std::span(words).subspan(pos, c));
    step.commit_start = std::max(committed_mark_, t);
    step.commit_end = commit_end;
    committed_mark_ = commit_end;
    last_committed_ = words[pos + c - 1];
  }
  step.remaining.assign(words.begin() + static_cast<std::ptrdiff_t>(pos + c), words.end());
  step.hypothesis = join_transcript_segments(step.remaining);
  // The words are moved away only now, after the step has copied what it needs. They and their
  // counts move together, since both are indexed alike.
  previous_words_ = std::move(words);
  agreement_ = std::move(counts);
  last_window_end_ = o;
  in_flight_kind_ = kNone;

  std::uint64_t new_start = t;
  if (final) {
    committed_mark_ = o;
    segments_.pop_front();
    // Agreement does not carry over to the next segment, and resetting the window end lets its
    // first window depend on length alone.
    previous_words_.clear();
    agreement_.clear();
    last_committed_.reset();
    last_window_end_ = 0;
    new_start = segments_.empty() ? o : std::min(segments_.front().start, o);
  } else if (o - t == kWindowLength) {
    if (committed_mark_ <= t + kCommitGuard) return std::unexpected(error_of(VoiceErrorKind::alignment_lost));
    // A full window cannot grow, so its start slides to 24000 samples before the last committed
    // word, which keeps that word audible as an anchor for the next result. A word starting at
    // 100000 gives a new start of 76000.
    const std::uint64_t slide = last_committed_ ? saturating_sub(last_committed_->start, kCommitGuard) : committed_mark_;
    if (slide <= t) return std::unexpected(error_of(VoiceErrorKind::alignment_lost));
    new_start = std::max(t, slide);
    segments_.front().start = new_start;
  }
  if (auto dropped = drop_processed_audio(std::max(processed_mark_, o), std::max(retained_start_, new_start)); !dropped) {
    return std::unexpected(dropped.error());
  }
  trim_idle_audio();
  // Read last, because trimming can still raise the committed mark.
  step.context = current_commit_context();
  return step;
}

}  // namespace avno::voice
