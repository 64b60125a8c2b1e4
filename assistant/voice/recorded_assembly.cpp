/*
 * Merges the words of one recorded window into the uncommitted words carried so far, then commits
 * a leading run of the result. New words are first moved to absolute positions and stripped of
 * what is already committed. Carried words are then paired with new ones by place and text; a
 * paired word gives way to its new version, and an unpaired one survives only if it touches no new
 * word. The returned step holds the context and remaining words that the next call takes as input.
 */
#include "assistant/voice/recorded_assembly.h"

#include <algorithm>
#include <optional>

#include "assistant/voice/rolling.h"
#include "assistant/voice/word_alignment.h"

namespace avno::voice {
namespace {

const VoiceError kAssemblyAlignmentLost = VoiceError::of(VoiceErrorKind::alignment_lost);

std::uint64_t assembly_duration(const TimedWord& w) { return w.end - w.start; }

bool inside(const TimedWord& w, std::uint64_t start, std::uint64_t end) { return w.start >= start && w.end <= end; }

// A carried word and a new word at the same place: equal texts (or ends within tolerance),
// starts within tolerance, and enough overlap.
bool boundary_match(const TimedWord& carried, const std::string& carried_text, const TimedWord& fresh) {
  // Texts are compared in normalized form. When they differ, the ends must also agree within the
  // tolerance.
  const bool same_text = normalize_word_for_match(fresh.text) == carried_text;
  if (!same_text && mark_distance(carried.end, fresh.end) > kTimingTolerance) return false;
  if (mark_distance(carried.start, fresh.start) > kTimingTolerance) return false;
  const std::uint64_t overlap = overlap_of(carried, fresh);
  if (same_text) {
    // Equal texts need an overlap of more than half the shorter word, different texts more than
    // half the longer one. For durations of 6000 and 10000 that means over 3000 against over 5000
    // samples. Two zero-length words can never pass a strict overlap test, so they match on an
    // equal start.
    return 2 * overlap > std::min(assembly_duration(carried), assembly_duration(fresh)) ||
           (assembly_duration(carried) == 0 && assembly_duration(fresh) == 0 && carried.start == fresh.start);
  }
  return 2 * overlap > std::max(assembly_duration(carried), assembly_duration(fresh));
}

bool touches(const TimedWord& a, const TimedWord& b) {
  if (overlap_of(a, b) > 0) return true;
  // A zero-length word has no overlap to measure, so sitting exactly on either end of the other
  // word counts as contact.
  const auto zero_at = [](const TimedWord& z, const TimedWord& o) {
    return assembly_duration(z) == 0 && (z.start == o.start || z.start == o.end);
  };
  return zero_at(a, b) || zero_at(b, a);
}

}  // namespace

TranscriptStep recorded_pass_state(const CommitContext& context, const std::vector<TimedWord>& words) {
  return TranscriptStep{.hypothesis = join_transcript_segments(words), .remaining = words, .context = context,
                        .commit_start = 0, .commit_end = 0, .committed_text = std::nullopt};
}

std::expected<TranscriptStep, VoiceError> assemble_recorded_transcript(const CommitContext& context,
                                                                       std::vector<TimedWord> fresh,
                                                                       const std::vector<TimedWord>& carried,
                                                                       std::uint64_t s, std::uint64_t e, bool final) {
  // This must come first: the context and the carried words are in absolute samples, so
  // window-relative times could not be compared with them.
  if (auto shifted = shift_word_timings(fresh, s, e); !shifted) return std::unexpected(shifted.error());
  auto resume = find_resume_index(context, fresh);
  if (!resume) return std::unexpected(resume.error());
  const std::size_t pos = std::min(*resume, fresh.size());
  // With nothing after the committed words the carried list is returned unchanged and nothing is
  // committed, even in a final window.
  if (pos == fresh.size()) return recorded_pass_state(context, carried);
  const std::span<const TimedWord> news = std::span(fresh).subspan(pos);

  // Boundary matches of the carried words inside the window.
  std::vector<std::optional<std::size_t>> match(carried.size());
  // `match` leads from carried to new words and `claimed` guards the other direction, so the
  // pairing stays one to one. A carried word that fits two new ones, or a new word that fits two
  // carried ones, is an error, not a guess.
  std::vector<bool> claimed(news.size(), false);
  for (std::size_t i = 0; i < carried.size(); ++i) {
    if (!inside(carried[i], s, e)) continue;
    const std::string text = normalize_word_for_match(carried[i].text);
    for (std::size_t j = 0; j < news.size(); ++j) {
      if (!boundary_match(carried[i], text, news[j])) continue;
      if (match[i]) return std::unexpected(kAssemblyAlignmentLost);
      match[i] = j;
    }
    if (match[i]) {
      if (claimed[*match[i]]) return std::unexpected(kAssemblyAlignmentLost);
      claimed[*match[i]] = true;
    }
  }
  // Runs after two matched, consecutive, equal pairs carry the match on word by word.
  const std::vector<std::optional<std::size_t>> boundary = match;
  const auto same = [&](std::size_t i, std::size_t j) {
    return normalize_word_for_match(carried[i].text) == normalize_word_for_match(news[j].text);
  };
  // Seeds are read from the `boundary` copy, so pairs added by this loop do not start further
  // runs. If carried 0 and 1 match new 0 and 1 with equal texts, carried 2 is tried against new 2
  // by text alone, without the timing tolerance, until a text differs or a word leaves the window.
  for (std::size_t i = 1; i < carried.size(); ++i) {
    if (!boundary[i - 1] || !boundary[i] || *boundary[i] != *boundary[i - 1] + 1) continue;
    if (!same(i - 1, *boundary[i - 1]) || !same(i, *boundary[i])) continue;
    for (std::size_t ci = i + 1, nj = *boundary[i] + 1; ci < carried.size() && nj < news.size(); ++ci, ++nj) {
      if (!inside(carried[ci], s, e) || !same(ci, nj)) break;
      if (match[ci] == nj) continue;
      // A run that contradicts an existing pair means that the two lists line up in more than one
      // way.
      if (match[ci] || claimed[nj]) return std::unexpected(kAssemblyAlignmentLost);
      match[ci] = nj;
      claimed[nj] = true;
    }
  }
  // Unmatched carried words stay unless they collide with a new word.
  std::vector<TimedWord> merged;
  for (std::size_t i = 0; i < carried.size(); ++i) {
    if (match[i]) continue;
    for (const auto& w : news) {
      if (touches(carried[i], w)) {
        // The error kind depends on whether this window heard the whole carried word or the word
        // reaches past its edges.
        return std::unexpected(VoiceError::of(inside(carried[i], s, e) ? VoiceErrorKind::alignment_lost
                                                                         : VoiceErrorKind::finalize_failed));
      }
    }
    merged.push_back(carried[i]);
  }
  merged.insert(merged.end(), news.begin(), news.end());
  // Stability keeps a surviving carried word ahead of a new word with the same start.
  std::ranges::stable_sort(merged, {}, &TimedWord::start);

  // Unless the window is final, words ending within the last 24000 samples stay open. With `e` =
  // 100000 the cut is 76000: a word ending at 62000 can be committed, one ending at 92000 waits.
  // The run stops at the first late word, so no word is committed past a gap.
  const std::uint64_t cut = final ? e : saturating_sub(e, kCommitGuard);
  std::size_t run = 0;
  while (run < merged.size() && merged[run].end <= cut) ++run;
  TranscriptStep step;
  step.context = context;
  if (run > 0) {
    const TimedWord& last = merged[run - 1];
    // The commit has to move the mark forward, or committed ranges would be empty or overlap.
    if (last.end <= context.committed_mark) return std::unexpected(kAssemblyAlignmentLost);
    step.committed_text = join_transcript_segments(std::span(merged).first(run));
    step.commit_start = context.committed_mark;
    step.commit_end = last.end;
    step.context = CommitContext{last, last.end};
  }
  step.remaining.assign(merged.begin() + static_cast<std::ptrdiff_t>(run), merged.end());
  step.hypothesis = join_transcript_segments(step.remaining);
  return step;
}

}  // namespace avno::voice
