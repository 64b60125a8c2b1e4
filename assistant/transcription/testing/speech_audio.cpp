/*
 * Makes audio for tests by running command-line tools through the shell and reading their raw
 * output back from a scratch folder. A sentence is spoken into a WAV, which the two converters
 * turn into PCM16 bytes or floats in files named after its stem. A failed tool shows up as an
 * empty path or vector, so callers check for that before using the result. The synthetic bursts
 * are computed in memory and need no tool.
 */
#include "assistant/transcription/testing/speech_audio.h"
#include "libs/build_paths/build_paths.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace avno::transcription::testing {
namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::random_device random;
  // The process id keeps test binaries running side by side apart, and the random number separates
  // several folders of one process.
  path_ = fs::temp_directory_path() / ("avno-voice-" + std::to_string(getpid()) + "-" + std::to_string(random()));
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // The error_code overload is used because an exception leaving a destructor would end the test
  // binary.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

bool run_tool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

namespace {

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::vector<char> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

fs::path spoken_wav(const ScratchDir& dir, const std::string& name, const std::string& sentence, std::uint32_t rate,
                    double pad_seconds) {
  const fs::path raw_speech = dir.path() / (name + ".espeak.wav");
  const fs::path out = dir.path() / (name + ".wav");
  if (!run_tool("espeak-ng -v en -s 150 -w " + quoted(raw_speech) + " '" + sentence + "'")) return {};
  const std::string pad = std::to_string(pad_seconds);
  if (!run_tool("sox " + quoted(raw_speech) + " -r " + std::to_string(rate) + " -c 1 -b 16 " + quoted(out) +
                " pad " + pad + " " + pad)) {
    return {};
  }
  return out;
}

std::vector<std::uint8_t> wav_pcm16(const ScratchDir& dir, const fs::path& wav) {
  const fs::path raw = dir.path() / (wav.stem().string() + ".s16");
  if (!run_tool("sox " + quoted(wav) + " -t raw -e signed -b 16 -L " + quoted(raw))) return {};
  const auto bytes = read_all(raw);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<float> sox_resampled(const ScratchDir& dir, const fs::path& wav, std::uint32_t rate) {
  // The rate is part of the name, so conversions of one WAV to different rates do not overwrite
  // each other: sentence.wav at 8000 gives sentence.8000.f32.
  const fs::path raw = dir.path() / (wav.stem().string() + "." + std::to_string(rate) + ".f32");
  if (!run_tool("sox -D " + quoted(wav) + " -t raw -e floating-point -b 32 -L " + quoted(raw) + " rate " +
                std::to_string(rate))) {
    return {};
  }
  const auto bytes = read_all(raw);
  // The division rounds down, so leftover bytes that make no whole float are dropped: 4098 bytes
  // give 1024 samples, and 4096 bytes are copied.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace avno::transcription::testing

namespace avno::transcription::testing {

const std::filesystem::path& synthetic_recognizer() {
  // Held by a pointer that is not deleted, so the returned path stays valid even while other
  // static objects are destroyed.
  static ScratchDir* dir = [] {
    auto* d = new ScratchDir();
    run_tool("/usr/bin/python3 '" + ::avno::build_paths::source_dir().string() +
             "/assistant/transcription/testing/make_recognizer_graphs.py' '" + d->path().string() +
             "'");
    return d;
  }();
  return dir->path();
}

std::vector<float> tone_bursts(std::initializer_list<std::pair<double, double>> bursts, double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.0f);
  for (const auto& [start, length] : bursts) {
    const auto from = static_cast<std::size_t>(start * 16000);
    // The end is clamped to the clip: with 1 s of audio, a burst (0.9, 0.5) fills samples 14400 to
    // 15999. A burst starting past the end writes nothing.
    const auto to = std::min(samples.size(), static_cast<std::size_t>((start + length) * 16000));
    for (std::size_t i = from; i < to; ++i) {
      samples[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265358979323846 * 440.0 * static_cast<double>(i) / 16000));
    }
  }
  return samples;
}

std::shared_ptr<const OnnxRuntime> onnx_runtime() {
  auto runtime = create_onnx_environment(build_paths::onnxruntime_library());
  if (!runtime) {
    std::fprintf(stderr, "ONNX Runtime did not load: %s\n", runtime.error().message().c_str());
    return nullptr;
  }
  return *runtime;
}

}  // namespace avno::transcription::testing
