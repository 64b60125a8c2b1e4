#include "assistant/transcription/recorded.h"

#include <gtest/gtest.h>

#include <cmath>

#include "assistant/transcription/audio_normalizer.h"
#include "assistant/transcription/capture_buffer.h"
#include "assistant/transcription/speech_models.h"
#include "assistant/transcription/testing/speech_audio.h"
#include "libs/build_paths/build_paths.h"

namespace avno::transcription {
namespace {

SpeechRecording record(const std::vector<float>& samples, std::span<const std::pair<double, double>> speech) {
  SpeechRecording r;
  for (std::size_t at = 0; at < samples.size(); at += 512) {
    const std::size_t n = std::min<std::size_t>(512, samples.size() - at);
    bool is_speech = false;
    for (const auto& [s, len] : speech) is_speech |= at >= s * 16000 && at < (s + len) * 16000;
    EXPECT_TRUE(record_speech_audio(r, std::span(samples).subspan(at, n), n, is_speech).has_value());
  }
  return r;
}

struct Pass {
  std::vector<TranscriptStep> steps;
  std::string text() const {
    std::string t;
    for (const auto& s : steps) {
      if (s.committed_text) t += (t.empty() ? "" : " ") + *s.committed_text;
    }
    return t;
  }
};

TEST(SpeechRecording, StoresPcm16AndMergesSpeechRanges) {
  SpeechRecording r;
  const std::vector<float> frame = {1.0f, -1.0f, 0.5f / 32768.0f, -1.5f / 32768.0f};
  ASSERT_TRUE(record_speech_audio(r, frame, 4, true).has_value());
  ASSERT_TRUE(record_speech_audio(r, frame, 2, true).has_value());
  ASSERT_TRUE(record_speech_audio(r, frame, 2, false).has_value());
  ASSERT_TRUE(record_speech_audio(r, frame, 2, true).has_value());
  EXPECT_EQ(r.samples(), 10u);
  EXPECT_EQ((std::vector<std::uint8_t>(r.audio.begin(), r.audio.begin() + 8)),
            (std::vector<std::uint8_t>{0xFF, 0x7F, 0x00, 0x80, 0x01, 0x00, 0xFE, 0xFF}));  // clamped, halves away from zero
  EXPECT_EQ(r.speech, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 6}, {8, 10}}));
  EXPECT_TRUE(recording_has_speech(r, 5, 6));
  EXPECT_FALSE(recording_has_speech(r, 6, 8));
  EXPECT_TRUE(recording_has_speech(r, 7, 9));
}

TEST(SpeechRecording, TheQuietestCut) {
  EXPECT_EQ(quietest_cut(std::vector<float>(160000, 0.1f)), 160000u);
  std::vector<float> loud(176000, 0.5f);
  EXPECT_EQ(quietest_cut(loud), 128512u) << "ties take the first block";
  for (std::size_t i = 150000; i < 150600; ++i) loud[i] = 0;
  const auto cut = quietest_cut(loud);
  EXPECT_GE(cut, 128512u);
  EXPECT_LE(cut, 159744u);
  EXPECT_EQ(cut, 150528u);
  loud.assign(176000, 0.5f);
  for (std::size_t i = 159232; i < 159744; ++i) loud[i] = 0;
  EXPECT_EQ(quietest_cut(loud), 159744u);
}

class RecordedPass : public ::testing::Test {
 protected:
  void SetUp() override {
    models_.runtime = testing::onnx_runtime();
    models_.recognizer_dir = testing::synthetic_recognizer();
    ASSERT_TRUE(load_recognizer(models_).has_value());
    capture_ = *CaptureBuffer::create(16000, 1);
  }

  std::expected<void, VoiceError> run(const SpeechRecording& r, CommitContext context, std::vector<voice::TimedWord> carried) {
    const RecordedRecognizer recognize = [&](std::span<const std::uint8_t> pcm) -> std::expected<std::vector<voice::TimedWord>, VoiceError> {
      auto samples = decode_pcm16(pcm);
      const std::size_t target = samples->size() <= 160000 ? 160000 : 320000;
      return recognize_window(models_, *samples, target, *capture_, "Transcribe recorded audio");
    };
    return transcribe_recorded_audio(r, context, std::move(carried), recognize, [] { return std::expected<void, VoiceError>(); },
                                     [&](const TranscriptStep& s) {
                                       pass_.steps.push_back(s);
                                       return std::expected<void, VoiceError>();
                                     });
  }

  SpeechModels models_;
  SharedCapture capture_;
  Pass pass_;
};

TEST_F(RecordedPass, NoSpeechAndNoCarriedWordsFinishesAtOnce) {
  const auto r = record(std::vector<float>(32000, 0.0f), {});
  ASSERT_TRUE(run(r, {}, {}).has_value());
  ASSERT_EQ(pass_.steps.size(), 1u);
  EXPECT_EQ(pass_.steps[0].hypothesis, "");
  EXPECT_EQ(pass_.steps[0].context.committed_mark, 32000u);
}

TEST_F(RecordedPass, TranscribesTwentyFiveSecondsInWindowsAndContinuesAfterCarriedWords) {
  const std::pair<double, double> bursts[] = {{1, 0.4}, {4, 0.4}, {9, 0.4}, {14, 0.4}, {20, 0.4}};
  const auto samples = testing::tone_bursts({{1, 0.4}, {4, 0.4}, {9, 0.4}, {14, 0.4}, {20, 0.4}}, 25);
  const auto r = record(samples, bursts);
  // The live pass committed the first "hello" (1.0 to 1.4 s).
  const CommitContext context{voice::TimedWord{"hello", 16000, 22400}, 22400};
  auto done = run(r, context, {});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(pass_.text(), "hello hello hello hello") << "four more, the carried one not repeated";
  EXPECT_EQ(pass_.steps.back().context.committed_mark, r.samples());
}

TEST_F(RecordedPass, SpeechWithoutWordsAfterTheLastCommitCannotBeFinalized) {
  // Speech was detected at 2.5 s where the recogniser hears nothing.
  const std::pair<double, double> speech[] = {{1, 0.4}, {2.5, 0.5}};
  const auto samples = testing::tone_bursts({{1, 0.4}}, 3.0);
  const auto r = record(samples, speech);
  auto done = run(r, {}, {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(), "Some speech could not be finalized");
}

}  // namespace
}  // namespace avno::transcription
