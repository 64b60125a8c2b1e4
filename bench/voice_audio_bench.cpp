// Real-time factor of the voice pipeline's audio stages on 60 s of spoken audio (espeak-ng,
// made at run time): the 48 -> 16 kHz normaliser against `sox ... rate 16000` on the same file,
// and the real voice-activity model over every 512-sample frame against the audio's duration.
// Usage: avno_voice_audio_bench [runs]   (needs espeak-ng and sox; scripts/setup installs them)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assistant/transcription/audio_normalizer.h"
#include "assistant/transcription/testing/speech_audio.h"
#include "assistant/transcription/voice_activity.h"
#include "libs/build_paths/build_paths.h"

namespace {

using namespace avno::transcription;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr double kAudioSeconds = 60.0;

}  // namespace

int main(int argc, char** argv) {
  // Without an argument there are five runs. Text that atoi reads as 0, and negative numbers, are
  // raised to 1, so the loops below run at least once and frames is filled.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  testing::ScratchDir dir;
  const auto speech = testing::spoken_wav(dir, "speech", "Remind me to call the bank tomorrow at five. "
                                                         "Then add milk, eggs and bread to the shopping list.", 48000, 0.3);
  const auto wav = dir.path() / "sixty.wav";
  // repeat 30 plays the clip 31 times and trim cuts the result at 60 s, so a clip of about 1.94 s
  // or more fills the length that kAudioSeconds divides by.
  if (speech.empty() || !testing::run_tool("sox '" + speech.string() + "' '" + wav.string() + "' repeat 30 trim 0 60")) {
    std::fprintf(stderr, "espeak-ng and sox are needed\n");
    return 1;
  }
  const auto pcm = testing::wav_pcm16(dir, wav);

  double ours = 1e9, sox = 1e9;
  std::vector<std::vector<float>> frames;
  for (int run = 0; run < runs; ++run) {
    // Keeps one run's frames only; the voice-activity loop would otherwise see the audio once per
    // run.
    frames.clear();
    auto start = Clock::now();
    auto normalizer = *AudioNormalizer::create(48000, 1);
    // The span is only a view, so the samples are copied for the model loop; that copying counts
    // towards our time.
    const FrameConsumer keep = [&](std::span<const float> f, std::size_t) -> std::expected<void, avno::voice::VoiceError> {
      frames.emplace_back(f.begin(), f.end());
      return {};
    };
    // 9600 bytes are 4800 mono 16-bit samples, 100 ms at 48 kHz; the last piece may be shorter.
    for (std::size_t at = 0; at < pcm.size(); at += 9600) {
      (void)normalizer.push_pcm(std::span(pcm).subspan(at, std::min<std::size_t>(9600, pcm.size() - at)), keep);
    }
    (void)normalizer.finish(keep);
    // The fastest run is kept, which drops runs slowed by other work on the machine.
    ours = std::min(ours, seconds_since(start));
    start = Clock::now();
    (void)testing::sox_resampled(dir, wav, 16000);
    sox = std::min(sox, seconds_since(start));
  }
  std::printf("resampler 48->16 kHz, 60 s: ours %.2f ms (RTF %.5f), sox %.2f ms (RTF %.5f, includes process start and file I/O), ours/sox %.2f\n",
              ours * 1e3, ours / kAudioSeconds, sox * 1e3, sox / kAudioSeconds, ours / sox);

  auto runtime = create_onnx_environment(::avno::build_paths::onnxruntime_library());
  if (!runtime) {
    std::fprintf(stderr, "%s\n", runtime.error().message().c_str());
    return 1;
  }
  auto vad = load_voice_activity_model(*runtime, AVNO_VAD_MODEL);
  if (!vad) {
    std::fprintf(stderr, "%s\n", vad.error().message().c_str());
    return 1;
  }
  double best = 1e9;
  std::size_t speech_frames = 0;
  for (int run = 0; run < runs; ++run) {
    (*vad)->reset_state();
    // Reset with the model's state, so the printed count belongs to a single pass.
    speech_frames = 0;
    const auto start = Clock::now();
    // A detection that fails counts as no speech and does not stop the run.
    for (const auto& f : frames) speech_frames += (*vad)->detect(f).value_or(false) ? 1 : 0;
    best = std::min(best, seconds_since(start));
  }
  // 60 s at 16 kHz are 960,000 samples, or 1875 frames of 512.
  std::printf("voice-activity model, 60 s (%zu frames, %zu speech): %.2f ms (RTF %.5f, %.3f ms per 32 ms frame)\n",
              frames.size(), speech_frames, best * 1e3, best / kAudioSeconds, best * 1e3 / static_cast<double>(frames.size()));
  return 0;
}
