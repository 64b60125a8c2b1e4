/*
 * Runs whole voice sessions on the test's own thread, with a spoken sentence as input and
 * recognisers swapped to force one outcome each. The session reports that it started, the
 * recording sink then starts the feeder, and the feeder's thread pushes audio into the capture
 * that the session drains. Once the session returns, a test reads its result and the stored
 * events. The last test is refused before that start, so its feeder never runs.
 */
#include "desktop/commands/voice/live_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "assistant/transcription/testing/speech_audio.h"
#include "libs/build_paths/build_paths.h"

namespace avno::desktop::voice {
namespace {

namespace tt = transcription::testing;

std::shared_ptr<const transcription::OnnxRuntime> runtime() {
  return *transcription::create_onnx_environment(::avno::build_paths::onnxruntime_library());
}

// The model is loaded when the session calls the loader, so a loading error would reach the
// session and not the test's setup.
VoiceActivityLoader real_vad() {
  return [] { return transcription::load_voice_activity_model(runtime(), AVNO_VAD_MODEL); };
}

// The events of one session, answered "go on".
struct Recorded {
  std::vector<SessionEvent> events;
  std::function<void()> on_started;  // the audio starts to flow once the session runs
  // The returned sink keeps a pointer to this object, so the object must stay in place until the
  // session has returned.
  SessionEventSink sink() {
    return [this](const SessionEvent& e) -> std::expected<SinkControl, VoiceError> {
      // The hook runs before the event is stored. It only launches the feeder's thread, which
      // touches the capture and not `events`.
      if (std::holds_alternative<StartedEvent>(e) && on_started) on_started();
      events.push_back(e);
      return SinkControl::proceed;
    };
  }
  // Joins the commits with single spaces, in the order they came: "hello" then "there" gives
  // "hello there".
  std::string committed() const {
    std::string text;
    for (const auto& e : events) {
      if (const auto* c = std::get_if<CommitEvent>(&e)) text += (text.empty() ? "" : " ") + c->text;
    }
    return text;
  }
  template <class T>
  std::size_t count() const {
    return static_cast<std::size_t>(std::ranges::count_if(events, [](const SessionEvent& e) { return std::holds_alternative<T>(e); }));
  }
};

// The spoken sentence at 16 kHz, fed in 100 ms chunks from a thread of its own (faster than
// real time), then finished.
class Feeder {
 public:
  Feeder() : capture_(*transcription::CaptureBuffer::create(16000, 1)) {
    tt::ScratchDir dir;
    bytes_ = tt::wav_pcm16(dir, tt::spoken_wav(dir, "s", "hello there", 16000, 1.0));
    (void)runtime();  // loaded before the audio starts to flow
  }
  // Starts the flow; the session must begin draining within the queue's two seconds.
  void start() {
    // Call this once per feeder: assigning over a thread that is still joinable ends the program.
    thread_ = std::thread([this] {
      // 3200 bytes are 1600 samples of 16 bits, 100 ms at 16 kHz. One chunk every 40 ms is about
      // 2.5 times real time. The last chunk may be shorter, and a cancelled capture ends the loop
      // early.
      for (std::size_t at = 0; at < bytes_.size() && !capture_->cancelled(); at += 3200) {
        (void)capture_->push(std::span(bytes_).subspan(at, std::min<std::size_t>(3200, bytes_.size() - at)));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      capture_->request_finish();
    });
  }
  // The thread reads `bytes_`, so it is joined before the members go. It is not joinable when the
  // flow was never started.
  ~Feeder() {
    if (thread_.joinable()) thread_.join();
  }
  const transcription::SharedCapture& capture() const { return capture_; }

 private:
  transcription::SharedCapture capture_;
  std::vector<std::uint8_t> bytes_;
  std::thread thread_;
};

SessionRecognizer synthetic(const transcription::SharedCapture& capture) {
  auto models = std::make_shared<transcription::SpeechModels>();
  models->runtime = runtime();
  models->recognizer_dir = tt::synthetic_recognizer();
  return speech_model_recognizer(models, capture);
}

// The exception is thrown inside the recogniser, yet the session returns an ordinary error with a
// fixed text in which "decoder fault" does not appear. The finish request is still reported
// exactly once.
TEST(LiveSession, AWorkerPanicEndsTheSession) {
  Feeder feeder;
  const auto& capture = feeder.capture();
  SessionRecognizer r;
  r.load = [] { return std::expected<void, VoiceError>(); };
  r.live = [](std::span<const float>) -> WindowWords { throw std::runtime_error("decoder fault"); };
  Recorded events;
  events.on_started = [&feeder] { feeder.start(); };
  auto ran = run_voice_session_thread(capture, real_vad(), r, events.sink());
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message(), "Speech decoder thread panicked");
  EXPECT_TRUE(std::holds_alternative<StartedEvent>(events.events.front()));
  EXPECT_EQ(events.count<FinishRequestedEvent>(), 1u);
}

TEST(LiveSession, CancellingWhileAWindowIsRecognisedEndsWithCancelled) {
  Feeder feeder;
  const auto& capture = feeder.capture();
  SessionRecognizer r;
  r.load = [] { return std::expected<void, VoiceError>(); };
  // The cancel lands during the recognition, which then still returns a word. The session has to
  // look at the capture again before it applies an answer.
  r.live = [capture](std::span<const float>) -> WindowWords {
    capture->request_cancel();
    return std::vector<avno::voice::TimedWord>{{"late", 0, 10}};
  };
  Recorded events;
  events.on_started = [&feeder] { feeder.start(); };
  auto ran = run_voice_session_thread(capture, real_vad(), r, events.sink());
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message(), "Voice recording was cancelled");
  EXPECT_EQ(events.count<CommitEvent>(), 0u) << "the late answer is not applied";
}

TEST(LiveSession, AFinalisationFailureDegradesAndTheRecordedPassGivesTheText) {
  Feeder feeder;
  const auto& capture = feeder.capture();
  // Only `live` is replaced below; `recorded` stays the synthetic model's, so any committed text
  // must come from the recorded pass.
  SessionRecognizer r = synthetic(capture);
  // Live windows hear nothing, so the final window cannot reach the last speech.
  r.live = [](std::span<const float>) -> WindowWords { return std::vector<avno::voice::TimedWord>{}; };
  Recorded events;
  events.on_started = [&feeder] { feeder.start(); };
  auto ran = run_voice_session_thread(capture, real_vad(), r, events.sink());
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  ASSERT_EQ(events.count<DegradedEvent>(), 1u);
  EXPECT_FALSE(events.committed().empty()) << "the recorded pass committed the words";
  // The closing event must be an empty hypothesis, so that no provisional text stays beside the
  // committed words.
  const auto* last = std::get_if<HypothesisEvent>(&events.events.back());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->text, "");
}

TEST(LiveSession, AVoiceActivityModelOfAnotherFrameSizeIsRefused) {
  struct Odd final : transcription::VoiceActivityDetector {
    // This is the one value the test turns on; the refusal comes before the started event, so the
    // sink sees nothing.
    std::size_t frame_size() const override { return 256; }
    std::expected<bool, transcription::TranscriptionError> detect(std::span<const float>) override { return false; }
    void reset_state() override {}
  };
  Feeder feeder;
  const auto& capture = feeder.capture();
  Recorded events;
  const VoiceActivityLoader odd = [] { return std::expected<std::unique_ptr<transcription::VoiceActivityDetector>, VoiceError>(std::make_unique<Odd>()); };
  auto ran = run_voice_session_thread(capture, odd, synthetic(capture), events.sink());
  EXPECT_EQ(ran.error().message(), "Voice activity model has an unsupported frame size");
  EXPECT_TRUE(events.events.empty());
}

}  // namespace
}  // namespace avno::desktop::voice
