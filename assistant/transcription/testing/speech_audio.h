// Test audio made at test time: espeak-ng speaks a sentence, sox converts it to the rate and
// padding a test needs. Samples are raw little-endian PCM16 or float, read back into memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assistant/transcription/onnx_runtime.h"

namespace avno::transcription::testing {

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a command line; true when it exits with 0. Inputs are the test's own fixed texts.
bool run_tool(const std::string& command);

// Speaks `sentence` into a WAV file at `rate` Hz mono with `pad_seconds` of silence before
// and after; empty path on failure.
std::filesystem::path spoken_wav(const ScratchDir& dir, const std::string& name, const std::string& sentence,
                                 std::uint32_t rate, double pad_seconds);

// The samples of a WAV as PCM16 bytes (converted by sox).
std::vector<std::uint8_t> wav_pcm16(const ScratchDir& dir, const std::filesystem::path& wav);

// The samples of a WAV resampled by sox to `rate` Hz, as floats (no dither).
std::vector<float> sox_resampled(const ScratchDir& dir, const std::filesystem::path& wav, std::uint32_t rate);

}  // namespace avno::transcription::testing

namespace avno::transcription::testing {

// The synthetic recogniser of make_recognizer_graphs.py ("hello" for each loud burst after
// silence), written once per test binary.
const std::filesystem::path& synthetic_recognizer();

// Silence of `seconds` at 16 kHz with 440 Hz bursts at the given (start, length) seconds.
std::vector<float> tone_bursts(std::initializer_list<std::pair<double, double>> bursts, double seconds);

// The build's ONNX Runtime, loaded once per call; null (with the reason on stderr) when it
// cannot be loaded.
std::shared_ptr<const OnnxRuntime> onnx_runtime();

}  // namespace avno::transcription::testing
