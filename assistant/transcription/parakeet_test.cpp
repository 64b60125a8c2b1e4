#include "assistant/transcription/parakeet.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numbers>
#include <thread>

#include "assistant/transcription/graph_cache.h"
#include "assistant/transcription/speech_models.h"
#include "assistant/transcription/testing/speech_audio.h"
#include "libs/build_paths/build_paths.h"

namespace avno::transcription {
namespace {

namespace fs = std::filesystem;

// The synthetic recogniser of make_recognizer_graphs.py, written once for the test binary.
const fs::path& recognizer_graphs() {
  static testing::ScratchDir* dir = [] {
    auto* d = new testing::ScratchDir();
    EXPECT_TRUE(testing::run_tool(
        "/usr/bin/python3 '" + ::avno::build_paths::source_dir().string() +
        "/assistant/transcription/testing/make_recognizer_graphs.py' '" + d->path().string() + "'"))
        << "python3-onnx is needed (scripts/setup installs it)";
    return d;
  }();
  return dir->path();
}

ParakeetRecognizer load(const fs::path& folder) {
  auto r = load_parakeet_model(testing::onnx_runtime(), folder);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return std::move(*r);
}

// Silence with 440 Hz bursts at the given (start, length) seconds, padded so that the
// recogniser's 4000 leading samples and the audio make whole 1280-sample blocks.
std::vector<float> tone_bursts(std::initializer_list<std::pair<double, double>> bursts, double seconds) {
  std::size_t n = static_cast<std::size_t>(seconds * 16000);
  while ((n + 4000) % 1280 != 0) ++n;
  std::vector<float> samples(n, 0.0f);
  for (const auto& [start, length] : bursts) {
    for (auto i = static_cast<std::size_t>(start * 16000); i < static_cast<std::size_t>((start + length) * 16000); ++i) {
      samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000));
    }
  }
  return samples;
}

TEST(Parakeet, TurnsToneBurstsIntoTimedWords) {
  auto recognizer = load(recognizer_graphs());
  const auto samples = tone_bursts({{0.5, 0.4}, {1.4, 0.4}}, 2.3);
  auto r = recognize_samples(recognizer, samples);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->text, "hello hello");
  ASSERT_EQ(r->words.size(), 2u);
  EXPECT_NEAR(r->words[0].start, 0.5, 0.08);
  EXPECT_NEAR(r->words[1].start, 1.4, 0.08);
  EXPECT_NEAR(r->words[0].end, 0.9, 0.08);
  auto timed = word_sample_ranges(*r, samples.size());
  ASSERT_TRUE(timed.has_value());
  EXPECT_NEAR(static_cast<double>((*timed)[1].start), 1.4 * 16000, 0.08 * 16000);
}

std::size_t process_threads() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

std::chrono::milliseconds process_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(t.tv_sec) +
                                                               std::chrono::nanoseconds(t.tv_nsec));
}

// A process kept to two processors of a larger machine (CI runs so) gets thread pools for those
// two, and their threads wait without spinning: spinning between and after the many small runs of
// a recognition, they took both processors from the session thread, the feeds and the page.
TEST(Parakeet, ARecognitionKeptToTwoProcessorsLeavesThemToOtherThreads) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &two), ++taken;
  }
  const auto samples = tone_bursts({{0.5, 0.4}, {1.4, 0.4}, {2.5, 0.4}}, 4.0);
  std::thread([&] {
    // The runtime's threads start from this thread and inherit its processors.
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof two, &two), 0);
    const std::size_t before = process_threads();
    auto recognizer = load(recognizer_graphs());
    // Three sessions, each with two pools of at most one thread per processor.
    // Signed: a thread of an earlier test may still be ending when `before` is read.
    EXPECT_LE(static_cast<long>(process_threads()) - static_cast<long>(before), 3 * 2 * 2);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(recognize_samples(recognizer, samples)->text, "hello hello hello");
    const auto quiet_from = process_cpu_time();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(process_cpu_time() - quiet_from, std::chrono::milliseconds(20)) << "the runtime's threads spin while nothing runs";
  }).join();
}

TEST(Parakeet, EmptyAndNonFiniteSamples) {
  auto recognizer = load(recognizer_graphs());
  auto empty = recognize_samples(recognizer, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->text.empty());
  EXPECT_TRUE(empty->words.empty());
  auto samples = tone_bursts({}, 0.5);
  samples[100] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(recognize_samples(recognizer, samples).error(),
            TranscriptionError::invalid_input("Recognition requires finite samples at 16 kHz"));
}

TEST(Parakeet, AtMostTenSymbolsAFrameAndTiesGoToTheLaterToken) {
  const auto samples = tone_bursts({}, 0.07);  // with the leading samples: 4 encoder frames
  for (const char* variant : {"never_blank", "tied"}) {
    auto recognizer = load(recognizer_graphs() / variant);
    auto r = recognize_samples(recognizer, samples);
    ASSERT_TRUE(r.has_value()) << variant << ": " << r.error().message();
    EXPECT_EQ(r->words.size(), 40u) << variant;
  }
}

TEST(Parakeet, RefusesBrokenModels) {
  auto short_logits = load(recognizer_graphs() / "short_logits");
  EXPECT_EQ(recognize_samples(short_logits, tone_bursts({}, 0.5)).error(),
            TranscriptionError::runtime("Parakeet: invalid decoder logits"));

  testing::ScratchDir dir;
  for (const char* name : {"nemo128.onnx", "encoder-model.int8.onnx", "decoder_joint-model.int8.onnx"}) {
    fs::copy_file(recognizer_graphs() / name, dir.path() / name);
  }
  std::ofstream(dir.path() / "vocab.txt") << "a 0\nb 1\n";
  EXPECT_EQ(load_parakeet_model(testing::onnx_runtime(), dir.path()).error(),
            TranscriptionError::runtime("Parakeet: vocabulary has no blank token"));
}

TEST(Parakeet, LoadsThroughTheGraphCache) {
  testing::ScratchDir dir;
  std::optional<ParakeetRecognizer> held;
  const GraphCacheLoader loader{
      .load = [&](const fs::path& folder) -> std::expected<void, TranscriptionError> {
        auto r = load_parakeet_model(testing::onnx_runtime(), folder);
        if (!r) return std::unexpected(r.error());
        held = std::move(*r);
        return {};
      },
      .drop = [&] { held.reset(); },
      .optimise =
          [&](const fs::path& staging) {
            return optimise_recognizer_graphs(testing::onnx_runtime(), recognizer_graphs(),
                                              staging);
          }};
  const auto cache = voice_runtime_dir(dir.path(), voice_device_text());
  const std::string build = onnx_runtime_build_info(*testing::onnx_runtime());
  ASSERT_EQ(load_through_graph_cache(recognizer_graphs(), cache, true, build, loader), GraphCacheOutcome::rebuilt);
  ASSERT_EQ(load_through_graph_cache(recognizer_graphs(), cache, true, build, loader), GraphCacheOutcome::validated);
  ASSERT_TRUE(held.has_value());
  auto r = recognize_samples(*held, tone_bursts({{0.5, 0.4}}, 1.2));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->text, "hello");
}

TEST(SpeechModels, LoadsTheRecognizerOnceIntoTheSlot) {
  testing::ScratchDir dir;
  SpeechModels models;
  models.runtime = testing::onnx_runtime();
  models.recognizer_dir = dir.path() / "absent";
  EXPECT_EQ(load_recognizer(models).error().message(), "Transcription model is not downloaded");
  models.recognizer_dir = recognizer_graphs();
  models.cache = voice_runtime_dir(dir.path() / "voice-graphs", voice_device_text());
  ASSERT_TRUE(load_recognizer(models).has_value());
  EXPECT_TRUE(fs::exists(models.cache->root / "ready" / "manifest.json"));
  std::lock_guard lock(models.slot_mutex);
  auto* first = *get_or_load_recognizer(models, false);
  EXPECT_EQ(*get_or_load_recognizer(models, false), first);
  EXPECT_EQ(recognize_samples(*first, tone_bursts({{0.5, 0.4}}, 1.2))->text, "hello");
}

// The runtime's telemetry, on by default, keeps a device identifier and an event store in the
// user's cache and looks up its collector. A recognition in a fresh process (the runtime is
// loaded once per process) whose home is a scratch folder, without the variable that turns the
// telemetry off, leaves that home empty.
TEST(Parakeet, ARecognitionLeavesNothingInTheUsersFolders) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path graphs = recognizer_graphs();
  EXPECT_EXIT(
      {
        testing::ScratchDir home;
        ::setenv("HOME", home.path().c_str(), 1);
        for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
          ::setenv(name, (home.path() / name).c_str(), 1);
        }
        ::unsetenv("ORT_DISABLE_TELEMETRY");
        auto recognizer = load(graphs);
        auto r = recognize_samples(recognizer, tone_bursts({{0.5, 0.4}}, 1.5));
        if (!r || r->text != "hello") std::fprintf(stderr, "the recognition failed\n");
        std::string left;
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) left += entry.path().string() + "\n";
        std::fprintf(stderr, "left in the home:\n%s", left.c_str());
        fs::remove_all(home.path());
        std::exit(r && r->text == "hello" && left.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "left in the home:\n$");
}

}  // namespace
}  // namespace avno::transcription
