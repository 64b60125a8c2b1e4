/*
 * Tests the voice-activity detector first with small generated graphs, whose outputs make single
 * rules visible, and then with the real model on a synthesised sentence. The generated graphs
 * share one folder per test binary, while each detector is built anew so that no recurrent state
 * leaks between cases. The last test sends PCM through the normaliser, collects one decision per
 * frame and compares the padding with the spoken middle.
 */
#include "assistant/transcription/voice_activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "assistant/transcription/audio_normalizer.h"
#include "assistant/transcription/testing/speech_audio.h"
#include "libs/build_paths/build_paths.h"

namespace avno::transcription {
namespace {

namespace fs = std::filesystem;

// The small graphs of make_vad_graphs.py, written once for the whole test binary.
const fs::path& graphs() {
  static testing::ScratchDir* dir = [] {
    auto* d = new testing::ScratchDir();
    // A non-fatal check, because the fatal gtest assertions return without a value and cannot be
    // used in a lambda that returns a pointer.
    EXPECT_TRUE(testing::run_tool(
        "/usr/bin/python3 '" + ::avno::build_paths::source_dir().string() +
        "/assistant/transcription/testing/make_vad_graphs.py' '" + d->path().string() + "'"))
        << "python3-onnx is needed (scripts/setup installs it)";
    return d;
  }();
  return dir->path();
}

SileroVad synthetic(const std::string& name) {
  auto vad =
      build_voice_activity_session(testing::onnx_runtime(), graphs() / (name + ".onnx"), 0.3f);
  EXPECT_TRUE(vad.has_value()) << name << ": " << (vad ? "" : vad.error().message());
  return std::move(*vad);
}

// Quiet but not all zero, so the detector's rule for digital silence does not decide the result.
std::vector<float> noise_frame() {
  std::vector<float> frame(512);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = 0.1f * std::sin(static_cast<float>(i));
  return frame;
}

TEST(SileroVad, ThresholdIsStrictAndZeroFramesAreSilence) {
  EXPECT_EQ(synthetic("const_0.3").detect(noise_frame()), false);
  EXPECT_EQ(synthetic("const_0.30001").detect(noise_frame()), true);
  // One detector gets both frames: the zero frame is refused as speech and the noise frame
  // accepted, which shows that the samples themselves matter.
  auto certain = synthetic("const_1");
  EXPECT_EQ(certain.detect(std::vector<float>(512, 0.0f)), false);
  EXPECT_EQ(certain.detect(noise_frame()), true);
}

TEST(SileroVad, RefusesFramesThatAreNotFiveHundredTwelveFiniteSamples) {
  auto vad = synthetic("const_1");
  auto nan_frame = noise_frame();
  nan_frame[100] = std::numeric_limits<float>::quiet_NaN();
  // The first two frames have finite samples but the wrong length; the third has the right length
  // and one NaN, so each half of the check is exercised.
  for (const auto& frame : {std::vector<float>(511), std::vector<float>(513), nan_frame}) {
    auto r = vad.detect(frame);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), TranscriptionError::invalid_input("Silero v4 requires 512 finite samples at 16 kHz"));
  }
}

TEST(SileroVad, CarriesTheStateFromFrameToFrame) {
  auto vad = synthetic("counter");
  std::vector<float> seen;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(vad.detect(noise_frame()).has_value());
    seen.push_back(vad.last_probability());
  }
  // The probability rises by 0.05 a frame, which shows that the state returned by one run reaches
  // the next. After the reset the count starts again from 0.
  EXPECT_FLOAT_EQ(seen[0], 0.0f);
  EXPECT_FLOAT_EQ(seen[1], 0.05f);
  EXPECT_FLOAT_EQ(seen[2], 0.1f);
  vad.reset_state();
  ASSERT_TRUE(vad.detect(noise_frame()).has_value());
  EXPECT_FLOAT_EQ(vad.last_probability(), 0.0f);
}

TEST(SileroVad, RefusesBrokenModelOutputs) {
  const std::pair<const char*, const char*> cases[] = {
      {"above_one", "inference error: Silero v4: invalid probability"},
      {"no_hn", "inference error: Silero v4: missing hidden state"},
      {"short_state", "inference error: Silero v4: invalid recurrent state"},
  };
  for (const auto& [graph, text] : cases) {
    // A new detector for each graph; the expected texts tell an absent output from one with the
    // wrong shape or range.
    auto r = synthetic(graph).detect(noise_frame());
    ASSERT_FALSE(r.has_value()) << graph;
    EXPECT_EQ(r.error(), TranscriptionError::runtime(text)) << graph;
  }
}

TEST(LoadVoiceActivityModel, MissingFilesAndDirectoriesAreNotDownloaded) {
  testing::ScratchDir dir;
  // The second path exists but is a folder, so it covers the regular-file check and not just the
  // lookup.
  for (const auto& path : {dir.path() / "absent.onnx", dir.path()}) {
    auto r = load_voice_activity_model(testing::onnx_runtime(), path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Voice activity model is not downloaded");
  }
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the load reads it.
  std::ofstream(dir.path() / "garbage.onnx") << "not a graph";
  auto garbage = load_voice_activity_model(testing::onnx_runtime(), dir.path() / "garbage.onnx");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().kind, voice::VoiceErrorKind::runtime);
  // The full message shows both layers of wrapping: the stage name first, then the detector's own
  // prefix.
  EXPECT_TRUE(garbage.error().message().starts_with("Load voice activity model: inference error: Silero v4: "))
      << garbage.error().message();
}

// The real model marks a spoken sentence as speech and its padding as silence.
TEST(SileroVad, RealModelFindsTheSpokenPartOfASentence) {
  testing::ScratchDir dir;
  const auto wav = testing::spoken_wav(dir, "sentence", "Please remind me to buy milk tomorrow morning.", 16000, 1.0);
  ASSERT_FALSE(wav.empty()) << "espeak-ng and sox are needed (scripts/setup installs them)";
  const auto pcm = testing::wav_pcm16(dir, wav);
  auto loaded = load_voice_activity_model(testing::onnx_runtime(), AVNO_VAD_MODEL);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  auto& vad = **loaded;
  ASSERT_EQ(vad.frame_size(), 512u);

  auto normalizer = *AudioNormalizer::create(16000, 1);
  std::vector<bool> decisions;
  // A failed detection is recorded as no speech and the run goes on, so `decisions` keeps one
  // entry per delivered frame and the index ranges below stay aligned.
  const FrameConsumer consume = [&](std::span<const float> frame, std::size_t) -> std::expected<void, voice::VoiceError> {
    auto speech = vad.detect(frame);
    EXPECT_TRUE(speech.has_value());
    decisions.push_back(speech.value_or(false));
    return {};
  };
  ASSERT_TRUE(normalizer.push_pcm(pcm, consume).has_value());
  ASSERT_TRUE(normalizer.finish(consume).has_value());

  // 1 s of padding is 31 frames on each side; the spoken middle lies between them.
  const std::size_t pad = 16000 / 512;
  // With `pad` at 31 this asks for more than 82 frames, which keeps the unsigned subtractions
  // below from wrapping and leaves a spoken middle to measure.
  ASSERT_GT(decisions.size(), 2 * pad + 20);
  const auto count = [&](std::size_t from, std::size_t to) {
    return static_cast<std::size_t>(std::count(decisions.begin() + from, decisions.begin() + to, true));
  };
  // Looks at the first 28 frames, leaving 3 before the nominal start of speech as tolerance.
  EXPECT_EQ(count(0, pad - 3), 0u) << "leading silence";
  // Looks at the last 23 frames; the 8 skipped ones give the detector time to fall back to silence
  // after the last word.
  EXPECT_EQ(count(decisions.size() - pad + 8, decisions.size()), 0u) << "trailing silence";
  const std::size_t spoken = decisions.size() - 2 * pad;
  // Pauses within the sentence are allowed for: with 100 decisions the middle has 38 frames, 38 *
  // 6 / 10 rounds down to 22, and at least 23 have to be speech.
  EXPECT_GT(count(pad, pad + spoken), spoken * 6 / 10) << "speech";
}

}  // namespace
}  // namespace avno::transcription
