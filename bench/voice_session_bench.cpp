// The live transcription session end to end on 60 s of spoken audio (espeak-ng, 16 kHz, fed in
// 100 ms chunks as fast as the session takes them): the real voice-activity model and the
// synthetic recogniser of the tests. Reports the real-time factor of the whole session, the
// latency from the last chunk to the session's end, and, as the reference in the same run, the
// recogniser alone over the audio in 10 s windows.
// Usage: avno_voice_session_bench   (needs espeak-ng, sox and python3-onnx; scripts/setup installs them)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "assistant/transcription/audio_normalizer.h"
#include "assistant/transcription/testing/speech_audio.h"
#include "desktop/commands/voice/live_session.h"
#include "libs/build_paths/build_paths.h"

namespace {

using namespace avno;
using Clock = std::chrono::steady_clock;
namespace tt = transcription::testing;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr double kAudioSeconds = 60.0;
constexpr std::size_t kChunkBytes = 3200;          // 100 ms at 16 kHz
constexpr std::uint64_t kAhead = 16000;            // at most 1 s queued, well inside the queue's 2 s

}  // namespace

int main() {
  tt::ScratchDir dir;
  const auto speech = tt::spoken_wav(dir, "speech", "Remind me to call the bank tomorrow at five. "
                                                   "Then add milk, eggs and bread to the shopping list.", 16000, 1.5);
  const auto wav = dir.path() / "sixty.wav";
  if (speech.empty() || !tt::run_tool("sox '" + speech.string() + "' '" + wav.string() + "' repeat 30 trim 0 60")) {
    std::fprintf(stderr, "espeak-ng and sox are needed\n");
    return 1;
  }
  const auto pcm = tt::wav_pcm16(dir, wav);
  auto runtime = transcription::create_onnx_environment(::avno::build_paths::onnxruntime_library());
  if (!runtime) {
    std::fprintf(stderr, "%s\n", runtime.error().message().c_str());
    return 1;
  }
  auto capture = *transcription::CaptureBuffer::create(16000, 1);
  auto models = std::make_shared<transcription::SpeechModels>();
  models->runtime = *runtime;
  models->recognizer_dir = tt::synthetic_recognizer();
  const auto recognizer = desktop::voice::speech_model_recognizer(models, capture);

  std::atomic<std::uint64_t> processed{0};
  std::size_t commits = 0, windows = 0;
  const desktop::voice::SessionEventSink sink = [&](const desktop::voice::SessionEvent& e)
      -> std::expected<desktop::voice::SinkControl, avno::voice::VoiceError> {
    if (const auto* s = std::get_if<desktop::voice::SpeechEvent>(&e)) processed.store(s->end);
    commits += std::holds_alternative<desktop::voice::CommitEvent>(e);
    windows += std::holds_alternative<desktop::voice::HypothesisEvent>(e);
    return desktop::voice::SinkControl::proceed;
  };
  Clock::time_point last_chunk;
  std::thread feeder([&] {
    for (std::size_t at = 0; at < pcm.size(); at += kChunkBytes) {
      while (at / 2 > processed.load() + kAhead) std::this_thread::sleep_for(std::chrono::microseconds(200));
      (void)capture->push(std::span(pcm).subspan(at, std::min(kChunkBytes, pcm.size() - at)));
    }
    last_chunk = Clock::now();
    capture->request_finish();
  });
  const desktop::voice::VoiceActivityLoader vad = [&] {
    return transcription::load_voice_activity_model(*runtime, AVNO_VAD_MODEL);
  };
  const auto start = Clock::now();
  const auto ran = desktop::voice::run_voice_session_thread(capture, vad, recognizer, sink);
  const double total = seconds_since(start);
  const double latency = seconds_since(last_chunk);
  feeder.join();
  if (!ran) {
    std::fprintf(stderr, "session failed: %s\n", ran.error().message().c_str());
    return 1;
  }

  // Reference: the recogniser alone over the same audio in 10 s windows.
  auto samples = *transcription::decode_pcm16(pcm);
  const auto ref_start = Clock::now();
  for (std::size_t at = 0; at < samples.size(); at += 160000) {
    const auto window = std::span(samples).subspan(at, std::min<std::size_t>(160000, samples.size() - at));
    (void)transcription::recognize_window(*models, window, 160000, *capture, "Transcribe live audio");
  }
  const double reference = seconds_since(ref_start);
  std::printf("live session, 60 s of speech (%zu windows applied, %zu commits): %.1f ms (RTF %.4f), last chunk to end %.1f ms; "
              "recogniser alone in 10 s windows %.1f ms (RTF %.4f); session/recogniser %.2f\n",
              windows, commits, total * 1e3, total / kAudioSeconds, latency * 1e3, reference * 1e3, reference / kAudioSeconds,
              total / reference);
  return 0;
}
