/*
 * These tests drive RollingTranscript as a recording would: feed appends audio frames, cut takes
 * the next recognition window, and answer returns made-up words for it. No recogniser runs, so
 * each test chooses which words a window hears and checks what gets committed, refused or kept.
 * Windows and answers must alternate, since a second window is not handed out while one is
 * unanswered. The last two tests call the word alignment functions directly, without a transcript.
 */
#include "assistant/voice/rolling.h"

#include <gtest/gtest.h>

#include "assistant/voice/word_alignment.h"

namespace avno::voice {
namespace {

// At 16 kHz a frame of 512 samples lasts 32 ms, so the sample marks below are frame counts times
// 512.
constexpr std::size_t kFrame = 512;

// ASSERT_TRUE here leaves only this helper, so after a refused frame the calling test still runs
// on with less audio than it asked for.
void feed(RollingTranscript& r, std::size_t frames, bool speech) {
  const std::vector<float> frame(kFrame, speech ? 0.25f : 0.0f);
  for (std::size_t i = 0; i < frames; ++i) ASSERT_TRUE(r.append_live_audio(frame, speech).has_value());
}

// Words as the recogniser gives them: relative to a window that starts at 0.
std::vector<TimedWord> words(std::initializer_list<TimedWord> list) { return list; }

// The last word ends at 30000, inside even the first 32768-sample window, so the same list can
// answer each window of a test whose segment still starts at 0.
const std::vector<TimedWord> kFour = words({{"one", 1000, 5000}, {"two", 6000, 9000}, {"three", 10000, 14000}, {"four", 20000, 30000}});

// Echoes the window's own number and bounds, which is what makes an answer acceptable. The words
// come by value, so a shared list such as kFour is copied and stays usable.
std::expected<TranscriptStep, VoiceError> answer(RollingTranscript& r, const RecognitionWindow& w, std::vector<TimedWord> ws) {
  return r.apply_recognition(w.number, w.start, w.end, w.final, std::move(ws));
}

// The outer layer of the result carries an error and the inner one says whether a window is due.
// ASSERT macros cannot be used in a function that returns a value, so a failure is recorded with
// EXPECT and an empty window is returned.
RecognitionWindow cut(RollingTranscript& r) {
  auto w = r.next_recognition_window();
  EXPECT_TRUE(w.has_value() && w->has_value());
  return w && *w ? std::move(**w) : RecognitionWindow{};
}

TEST(RollingTranscript, ThreeAgreeingWindowsCommitAtMostTwoLessThanTheStableWords) {
  RollingTranscript r;
  feed(r, 64, true);
  auto first = cut(r);
  EXPECT_EQ(first.start, 0u);
  EXPECT_EQ(first.end, 32768u);
  EXPECT_FALSE(r.next_recognition_window()->has_value()) << "one window in flight";
  auto a = answer(r, first, kFour);
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->committed_text);
  EXPECT_EQ(a->hypothesis, "one two three four");

  EXPECT_FALSE(r.next_recognition_window()->has_value()) << "the window must grow by half a second";
  // 16 frames are 8192 samples, just above the 8000 that make half a second.
  feed(r, 16, true);
  auto b = answer(r, cut(r), kFour);
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->committed_text) << "two windows never commit";

  feed(r, 16, true);
  const auto third = cut(r);
  // 64 + 16 + 16 frames of 512 samples.
  EXPECT_EQ(third.end, 49152u);
  auto c = answer(r, third, kFour);
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(c->committed_text);
  // "three" ends at 14000, well before 49152 - 24000 = 25152, so it is the count limit and not the
  // time limit that holds it back.
  EXPECT_EQ(*c->committed_text, "one two");  // four stable words, at most two committed
  EXPECT_EQ(c->commit_start, 0u);
  EXPECT_EQ(c->commit_end, 9000u);
  EXPECT_EQ(c->hypothesis, "three four");
  EXPECT_EQ(c->context.committed_mark, 9000u);
  ASSERT_TRUE(c->context.last_word);
  EXPECT_EQ(c->context.last_word->text, "two");
}

TEST(RollingTranscript, OnlyWordsEndingOneAndAHalfSecondsBeforeTheWindowEndCommit) {
  RollingTranscript r;
  feed(r, 64, true);
  // The count limit would let two of these four words go, so only the end of "two" at 30000, past
  // the cutoff of 25152, keeps it uncommitted.
  const auto late = words({{"one", 1000, 5000}, {"two", 6000, 30000}, {"three", 30500, 31000}, {"four", 31000, 32000}});
  for (int i = 0; i < 3; ++i) {
    auto w = cut(r);
    auto step = answer(r, w, late);
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(step->committed_text.has_value(), i == 2);
    if (i == 2) {
      EXPECT_EQ(*step->committed_text, "one");  // "two" ends after 49152 - 24000
    }
    feed(r, 16, true);
  }
}

TEST(RollingTranscript, AStaleAnswerIsRefusedAndChangesNothing) {
  RollingTranscript r;
  feed(r, 32, true);
  const auto w = cut(r);
  EXPECT_EQ(r.apply_recognition(w.number + 1, w.start, w.end, w.final, kFour).error().kind, VoiceErrorKind::inactive_recording);
  EXPECT_EQ(r.apply_recognition(w.number, w.start, w.end + 1, w.final, kFour).error().message(),
            "Voice event belongs to an inactive recording");
  // The same window is still accepted after two refusals, which shows that a refused answer does
  // not use it up.
  EXPECT_TRUE(answer(r, w, words({{"one", 1000, 5000}})).has_value());
  EXPECT_EQ(answer(r, w, {}).error().kind, VoiceErrorKind::inactive_recording) << "answered already";
}

TEST(RollingTranscript, ThreeSecondsOfSilenceCloseTheSegmentAndTheFinalWindowCommitsAll) {
  RollingTranscript r;
  feed(r, 32, true);  // speech ends at 16384
  // 93 silent frames are 47616 samples, short of the 48000 in three seconds; the 94th brings them
  // to 48128 and closes the segment.
  feed(r, 93, false);
  EXPECT_FALSE(r.segments().front().closed);
  feed(r, 1, false);
  ASSERT_TRUE(r.segments().front().closed);
  EXPECT_EQ(r.segments().front().end, 16384u + 94 * kFrame);
  const auto w = cut(r);
  EXPECT_TRUE(w.final);
  // One answer is enough here, because a final window needs no agreement with earlier ones.
  // "there" ends 1384 samples before the speech does and is still accepted.
  auto step = answer(r, w, words({{"hello", 2000, 9000}, {"there", 10000, 15000}}));
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(*step->committed_text, "hello there");
  // The commit reaches the window's end, not the last word's end at 15000, so the trailing silence
  // counts as handled too.
  EXPECT_EQ(step->commit_end, w.end);
  EXPECT_EQ(r.committed_mark(), w.end);
  EXPECT_FALSE(r.has_segment());
  EXPECT_LE(r.retained_end() - r.retained_start(), kPreRoll) << "outside speech only the pre-roll stays";
}

TEST(RollingTranscript, AFinalWindowShortOfTheLastSpeechCannotBeFinalized) {
  // Speech runs to 16384, so a last word ending at 5000 leaves much of it uncovered, and an empty
  // list leaves all of it.
  for (const auto& ws : {words({{"hello", 2000, 5000}}), words({})}) {
    RollingTranscript r;
    feed(r, 32, true);
    r.close_open_segment();
    const auto w = cut(r);
    ASSERT_TRUE(w.final);
    EXPECT_EQ(answer(r, w, ws).error().message(), "Some speech could not be finalized");
  }
}

TEST(RollingTranscript, TenSecondsWithoutRecognitionIsTheBacklogLimit) {
  RollingTranscript r;
  // Ten seconds are 160000 samples; the next frame would make 160256.
  feed(r, 312, true);  // 159744 samples
  const std::vector<float> frame(kFrame, 0.25f);
  EXPECT_EQ(r.append_live_audio(frame, true).error().kind, VoiceErrorKind::backlog_limit);
}

TEST(RollingTranscript, AFullWindowSlidesToOneAndAHalfSecondsBeforeTheLastCommittedWord) {
  RollingTranscript r;
  std::vector<TimedWord> spoken;
  // Each word lasts 3500 samples and starts 5000 after the one before: w0 is 500 to 4000, w1 is
  // 5500 to 9000.
  for (std::uint64_t i = 0; i < 30; ++i) spoken.push_back({"w" + std::to_string(i), i * 5000 + 500, i * 5000 + 4000});
  feed(r, 100, true);  // 51200
  for (int round = 0; round < 3; ++round) {
    auto w = cut(r);
    std::vector<TimedWord> heard;
    for (const auto& s : spoken) {
      // Only words that end inside the window are given, as the alignment rules refuse a word that
      // runs past it. The first window of 51200 samples hears w0 to w9.
      if (s.end <= w.end - w.start) heard.push_back(s);
    }
    ASSERT_TRUE(answer(r, w, heard).has_value());
    feed(r, 16, true);
  }
  feed(r, 200, true);
  auto full = cut(r);
  ASSERT_EQ(full.end - full.start, kWindowLength);
  std::vector<TimedWord> heard;
  for (const auto& s : spoken) {
    if (s.end <= kWindowLength) heard.push_back(s);
  }
  auto step = answer(r, full, heard);
  ASSERT_TRUE(step.has_value()) << step.error().message();
  ASSERT_TRUE(step->context.last_word);
  // Starting before the last committed word keeps that word in the next window, where it can be
  // matched to find the place to resume.
  EXPECT_EQ(r.segments().front().start, step->context.last_word->start - kCommitGuard);
}

TEST(WordAlignment, ResumeAfterTheLastCommittedWord) {
  const CommitContext context{TimedWord{"Hello,", 1000, 5000}, 5000};
  // Case and comma are ignored, and 3900 shared samples are more than half of 4000, so the match
  // is strict.
  EXPECT_EQ(find_resume_index(context, words({{"hello", 1100, 5100}, {"world", 6000, 9000}})), 1u);
  EXPECT_EQ(find_resume_index(context, words({{"world", 6000, 9000}})), 0u);
  EXPECT_EQ(find_resume_index(context, words({{"hello", 1000, 5000}, {"hello", 1200, 5200}})).error().kind,
            VoiceErrorKind::alignment_lost)
      << "a repeated word at the boundary";
  // The text differs, but the timing overlaps by 3900 of 4000 samples and the word ends before the
  // mark at 5000, so it is taken as the same word heard differently.
  EXPECT_EQ(find_resume_index(context, words({{"yellow", 1000, 4900}, {"world", 6000, 9000}})), 1u) << "loose";
  // The end is 4100 samples away, over the tolerance of 3200, and the list starts before the mark,
  // so no rule gives a place to resume.
  EXPECT_EQ(find_resume_index(context, words({{"other", 200, 900}})).error().kind, VoiceErrorKind::alignment_lost);
}

TEST(WordAlignment, MatchingTextAndJoining) {
  EXPECT_EQ(normalize_word_for_match("  \u00BFQu\u00C9?  "), "qu\u00E9");
  // Stripping the dots would leave nothing, so only the white space goes.
  EXPECT_EQ(normalize_word_for_match(" ... "), "...");
  EXPECT_EQ(join_transcript_segments(words({{"hello", 0, 1}, {"world", 1, 2}})), "hello world");
  EXPECT_EQ(join_transcript_segments(words({{"\u65E5\u672C", 0, 1}, {"\u8A9E", 1, 2}})), "\u65E5\u672C\u8A9E");
  auto bad = words({{"a", 10, 5}});
  EXPECT_EQ(shift_word_timings(bad, 0, 100).error().kind, VoiceErrorKind::alignment_lost);
  // The window is 100 samples long and the word ends at 200.
  auto outside = words({{"a", 10, 200}});
  EXPECT_FALSE(shift_word_timings(outside, 1000, 1100).has_value());
}

}  // namespace
}  // namespace avno::voice
