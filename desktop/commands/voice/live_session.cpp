/*
 * Turns captured audio into live transcript events using two threads. The session thread takes
 * audio from the capture buffer, normalises it into frames, detects speech and feeds a rolling
 * transcript, while a worker loads the recogniser and transcribes the windows it is given. Two
 * one-slot channels join them, one for windows and one for results. When live recognition cannot
 * keep up or loses its alignment, the session degrades: it goes on recording and transcribes the
 * recording once the audio has ended. Each event goes to a sink whose answer can continue, finish
 * or cancel the session.
 */
#include "desktop/commands/voice/live_session.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <algorithm>
#include <cmath>
#include <variant>

#include "assistant/transcription/audio_normalizer.h"
#include "assistant/transcription/recorded.h"
#include "assistant/voice/rolling.h"
#include "libs/log/panic.h"

namespace avno::desktop::voice {
namespace {

using transcription::CaptureBuffer;
using transcription::SharedCapture;
using avno::voice::CommitContext;
using avno::voice::RecognitionWindow;
using avno::voice::RollingTranscript;
using avno::voice::TimedWord;
using avno::voice::TranscriptStep;

constexpr auto kIdleSleep = std::chrono::milliseconds(10);

VoiceError cancelled() { return VoiceError::of(VoiceErrorKind::cancelled); }

// A channel holding at most one message; either side may close it.
template <class T>
class Channel {
 public:
  // `closed` is reported only when the slot is empty, so a last message left before closing is
  // still delivered.
  enum class Poll { message, empty, closed };

  bool send(T value) {
    std::unique_lock lock(mutex_);
    // Blocks while the previous message is unread. Closing wakes the sender, which then returns
    // false and drops its value.
    changed_.wait(lock, [&] { return closed_ || !slot_; });
    if (closed_) return false;
    slot_ = std::move(value);
    changed_.notify_all();
    return true;
  }
  // Waits for a message; none once closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || slot_; });
    return take();
  }
  // Never waits for a message, so the session thread can go on handling audio while the worker is
  // busy. `out` is left alone when there is nothing to take.
  Poll try_receive(std::optional<T>& out) {
    std::lock_guard lock(mutex_);
    if (slot_) {
      out = take();
      return Poll::message;
    }
    return closed_ ? Poll::closed : Poll::empty;
  }
  // Leaves a waiting message in the slot and may be called repeatedly; `results` is closed by both
  // the worker and `run`.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  // The caller must hold `mutex_`. The reset is needed because a moved-from optional still counts
  // as filled, which would block the next sender forever.
  std::optional<T> take() {
    std::optional<T> out = std::move(slot_);
    slot_.reset();
    changed_.notify_all();
    return out;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> slot_;  // guarded by mutex_
  bool closed_ = false;    // guarded by mutex_
};

struct Loaded {
  std::expected<void, VoiceError> result;
};
// A window's answer, carrying the window's number and range back so the rolling transcript can
// place the words. `words` may hold an error instead.
struct Transcribed {
  std::uint64_t number = 0, start = 0, end = 0;
  bool final = false;
  WindowWords words;
};
using WorkerMessage = std::variant<Loaded, Transcribed>;

// What the session thread owns while the loop runs.
class LiveSession {
 public:
  // The capture, recogniser and sink are kept as references and must outlive the session.
  LiveSession(CaptureBuffer& capture, std::unique_ptr<transcription::VoiceActivityDetector> vad,
              transcription::AudioNormalizer normalizer, const SessionRecognizer& recognizer, const SessionEventSink& sink)
      : capture_(capture), vad_(std::move(vad)), normalizer_(std::move(normalizer)), recognizer_(recognizer), sink_(sink) {}

  // Hands an event to the sink and applies its answer.
  std::expected<void, VoiceError> forward(const SessionEvent& event) {
    auto answer = sink_(event);
    if (!answer) return std::unexpected(answer.error());
    if (*answer == SinkControl::finish) {
      // An idle event follows a pop that found nothing, but audio may have arrived since, so its
      // finish goes through the conditional call instead of the outright request.
      if (std::holds_alternative<IdleEvent>(event)) {
        capture_.finish_if_empty();
      } else {
        capture_.request_finish();
      }
    } else if (*answer != SinkControl::proceed) {
      // Any remaining answer cancels: the capture is told, and the error unwinds the loop.
      capture_.request_cancel();
      return std::unexpected(cancelled());
    }
    return {};
  }

  std::expected<void, VoiceError> run();

 private:
  std::expected<void, VoiceError> loop(Channel<RecognitionWindow>& windows, Channel<WorkerMessage>& results);
  std::expected<void, VoiceError> vad_step(std::span<const float> frame, std::size_t real);
  // Gives up live recognition without ending the session. The result is an error only if the
  // sink's answer makes it one, so the loop normally keeps recording.
  std::expected<void, VoiceError> degrade(VoiceError error) {
    degraded_ = true;
    return forward(DegradedEvent{std::move(error), carried_context_.committed_mark, model_ready_});
  }
  std::expected<void, VoiceError> apply(Transcribed& t);
  std::expected<void, VoiceError> report(const TranscriptStep& step);
  std::expected<void, VoiceError> finish(std::expected<void, VoiceError> outcome);

  CaptureBuffer& capture_;
  std::unique_ptr<transcription::VoiceActivityDetector> vad_;
  std::optional<transcription::AudioNormalizer> normalizer_;
  const SessionRecognizer& recognizer_;
  const SessionEventSink& sink_;
  RollingTranscript rolling_;
  // Filled from every frame, degraded or not, because the later pass may need audio from before
  // the trouble began.
  transcription::SpeechRecording recording_;
  // Context and leftover words of the last step the sink accepted; the recorded pass resumes from
  // them.
  CommitContext carried_context_;
  std::vector<TimedWord> carried_words_;
  std::uint64_t samples_ = 0;
  bool degraded_ = false;
  bool model_ready_ = false;
  bool finish_seen_ = false;
  bool flushed_ = false;
};

// `real` is the number of genuine samples in the frame, which can be less than its length. Only
// these advance the clock: with `samples_` at 1000 and `real` at 200, the event covers [1000,
// 1200).
std::expected<void, VoiceError> LiveSession::vad_step(std::span<const float> frame, std::size_t real) {
  auto speech = vad_->detect(frame);
  if (!speech) return std::unexpected(transcription::with_transcription_stage("Detect speech in live audio", speech.error()));
  const std::uint64_t start = samples_;
  samples_ += real;
  if (auto sent = forward(SpeechEvent{start, samples_, *speech}); !sent) return sent;
  if (auto kept = transcription::record_speech_audio(recording_, frame, real, *speech); !kept) return kept;
  if (degraded_) return {};
  auto appended = rolling_.append_live_audio(frame.first(real), *speech);
  // A backlog is the one error here that degrades; others end the session.
  if (!appended && appended.error().kind == VoiceErrorKind::backlog_limit) return degrade(appended.error());
  return appended;
}

// The covered mark goes out last, after the text it accounts for.
std::expected<void, VoiceError> LiveSession::report(const TranscriptStep& step) {
  if (step.committed_text) {
    if (auto sent = forward(CommitEvent{*step.committed_text, step.commit_start, step.commit_end}); !sent) return sent;
  }
  if (auto sent = forward(HypothesisEvent{step.hypothesis}); !sent) return sent;
  return forward(CoveredEvent{step.context.committed_mark});
}

std::expected<void, VoiceError> LiveSession::apply(Transcribed& t) {
  if (capture_.cancelled()) return std::unexpected(cancelled());
  // A window still under way when the session degraded is dropped, so the carried context stays at
  // the mark already reported.
  if (degraded_) return {};
  auto step = t.words ? rolling_.apply_recognition(t.number, t.start, t.end, t.final, std::move(*t.words))
                      : std::expected<TranscriptStep, VoiceError>(std::unexpected(t.words.error()));
  if (!step) {
    const auto kind = step.error().kind;
    if (kind == VoiceErrorKind::alignment_lost || kind == VoiceErrorKind::finalize_failed) return degrade(step.error());
    return std::unexpected(step.error());
  }
  if (auto reported = report(*step); !reported) return reported;
  // Stored after the report succeeded, so a step the sink rejected is not carried on.
  carried_context_ = step->context;
  carried_words_ = std::move(step->remaining);
  return {};
}

std::expected<void, VoiceError> LiveSession::loop(Channel<RecognitionWindow>& windows, Channel<WorkerMessage>& results) {
  const transcription::FrameConsumer on_frame = [this](std::span<const float> f, std::size_t n) { return vad_step(f, n); };
  for (;;) {
    if (auto control = capture_.poll_control(); !control) return control;
    auto chunk = capture_.pop();
    if (chunk) {
      if (auto pushed = normalizer_->push_pcm(*chunk, on_frame); !pushed) return pushed;
    }
    const bool drained = capture_.drained();
    // Runs once, when the buffer is drained: the normaliser hands over its remainder through the
    // same frame callback, and only then is the open speech segment closed.
    if (!flushed_ && drained) {
      if (auto done = normalizer_->finish(on_frame); !done) return done;
      if (!degraded_) rolling_.close_open_segment();
      flushed_ = true;
    }
    if (capture_.finish_requested() && !finish_seen_) {
      finish_seen_ = true;
      if (auto sent = forward(FinishRequestedEvent{}); !sent) return sent;
    }
    std::optional<WorkerMessage> message;
    const auto polled = results.try_receive(message);
    // The worker has ended and nothing is left to read. A failed load does not end up here, since
    // its message is delivered before the close is seen.
    if (polled == Channel<WorkerMessage>::Poll::closed) {
      return std::unexpected(VoiceError::runtime("Receive speech decoder result: receiving on a closed channel"));
    }
    if (message) {
      if (auto* loaded = std::get_if<Loaded>(&*message)) {
        if (!loaded->result) return std::unexpected(loaded->result.error());
        model_ready_ = true;
      } else if (auto applied = apply(std::get<Transcribed>(*message)); !applied) {
        return applied;
      }
    }
    if (model_ready_) {
      // Even a degraded session waits for the model, because the recorded pass uses the same
      // recogniser.
      if (flushed_ && degraded_) return {};
      // Complete once no segment and no window remain. The final mark is the full sample count, so
      // trailing silence counts as covered too.
      if (flushed_ && !rolling_.has_segment() && !rolling_.window_in_flight()) return forward(CoveredEvent{samples_});
      if (!degraded_) {
        auto window = rolling_.next_recognition_window();
        if (!window) return std::unexpected(window.error());
        if (*window && !windows.send(std::move(**window))) {
          return std::unexpected(VoiceError::runtime("Send speech decoder window: sending on a closed channel"));
        }
      }
    }
    // Sleeps only when no audio was popped, so a backlog is worked off without pauses. After
    // draining, the loop merely waits for the worker and sends no idle events.
    if (!chunk) {
      if (!drained) {
        if (auto sent = forward(IdleEvent{}); !sent) return sent;
      }
      std::this_thread::sleep_for(kIdleSleep);
    }
  }
}

void run_worker(Channel<RecognitionWindow>& windows, Channel<WorkerMessage>& results, const SessionRecognizer& recognizer,
                const CaptureBuffer& capture) {
  set_thread_name("voice-decoder");
  std::expected<void, VoiceError> loaded =
      capture.cancelled() ? std::expected<void, VoiceError>(std::unexpected(cancelled())) : recognizer.load();
  const bool ok = loaded.has_value();
  // The load result is always the first message; after a failed load the worker takes no windows.
  if (!results.send(Loaded{std::move(loaded)}) || !ok) return;
  while (auto window = windows.receive()) {
    // A cancelled window is still answered, with an error, so that the session thread gets a reply
    // for it.
    WindowWords words = capture.cancelled() ? WindowWords(std::unexpected(cancelled())) : recognizer.live(window->samples);
    if (!results.send(Transcribed{window->number, window->start, window->end, window->final, std::move(words)})) return;
  }
}

std::expected<void, VoiceError> LiveSession::run() {
  Channel<RecognitionWindow> windows;
  Channel<WorkerMessage> results;
  bool panicked = false;
  std::thread worker([&] {
    panicked = !catch_panic([&] { run_worker(windows, results, recognizer_, capture_); }).has_value();
    // Also reached after a caught panic; otherwise the loop could poll for a result that never
    // comes.
    results.close();
  });
  auto outcome = loop(windows, results);
  // Needed when the loop ended early with an error: the capture is asked to finish, and the sink
  // hears of it below if it has not already. Its answer no longer matters.
  capture_.request_finish();
  if (!finish_seen_) (void)sink_(FinishRequestedEvent{});
  // Both channels are closed before the join, since the worker may be blocked receiving a window
  // or sending a result. The join must precede the return because the thread uses these locals.
  windows.close();
  results.close();
  worker.join();
  // Read after the join, so no lock is needed. A panic overrides whatever the loop returned.
  if (panicked) outcome = std::unexpected(VoiceError::runtime("Speech decoder thread panicked"));
  return finish(std::move(outcome));
}

// Transcribes the recording of a degraded session; a session that stayed live has nothing left to
// do here.
std::expected<void, VoiceError> LiveSession::finish(std::expected<void, VoiceError> outcome) {
  if (!outcome) return outcome;
  vad_.reset();
  normalizer_.reset();
  if (!degraded_) return {};
  if (auto control = capture_.poll_control(); !control) return control;
  const transcription::CapturePoll poll = [this] { return capture_.poll_control(); };
  auto pass = transcription::transcribe_recorded_audio(recording_, carried_context_, carried_words_, recognizer_.recorded, poll,
                                                       [&](const TranscriptStep& step) -> std::expected<void, VoiceError> {
                                                         // Cancellation is checked before each step is
                                                         // reported, so text finished after a cancel is not
                                                         // sent.
                                                         if (auto control = capture_.poll_control(); !control) return control;
                                                         return report(step);
                                                       });
  if (!pass) return pass;
  if (auto control = capture_.poll_control(); !control) return control;
  // Clears the last provisional text, as the recorded pass has delivered its result.
  return forward(HypothesisEvent{""});
}

}  // namespace

// The closures share ownership of the models and the capture, so both stay alive as long as the
// recogniser does.
SessionRecognizer speech_model_recognizer(std::shared_ptr<transcription::SpeechModels> models, SharedCapture capture) {
  SessionRecognizer r;
  r.load = [models]() -> std::expected<void, VoiceError> {
    if (auto loaded = transcription::load_recognizer(*models); !loaded) {
      return std::unexpected(transcription::with_transcription_stage("Load transcription model", loaded.error()));
    }
    return {};
  };
  r.live = [models, capture](std::span<const float> samples) -> WindowWords {
    if (capture->cancelled()) return std::unexpected(cancelled());
    if (samples.empty() || samples.size() > avno::voice::kWindowLength ||
        !std::ranges::all_of(samples, [](float s) { return std::isfinite(s); })) {
      return std::unexpected(
          VoiceError::invalid("Recognition requires a nonempty window of finite samples within the duration limit"));
    }
    return transcription::recognize_window(*models, samples, avno::voice::kWindowLength, *capture, "Transcribe live audio");
  };
  r.recorded = [models, capture](std::span<const std::uint8_t> pcm16) -> WindowWords {
    if (capture->cancelled()) return std::unexpected(cancelled());
    auto samples = transcription::decode_pcm16(pcm16);
    if (!samples) return std::unexpected(transcription::with_transcription_stage(
                         "Read recorded audio", transcription::TranscriptionError::invalid_input(samples.error().message())));
    if (samples->empty() || samples->size() > 320000) {
      return std::unexpected(VoiceError::invalid("Recorded audio exceeds the recognition window"));
    }
    // Recordings up to `kWindowLength` use the live window's length, longer ones use 320000, the
    // same limit that refuses 320001 samples above.
    const std::size_t target = samples->size() <= avno::voice::kWindowLength ? avno::voice::kWindowLength : 320000;
    return transcription::recognize_window(*models, *samples, target, *capture, "Transcribe recorded audio");
  };
  return r;
}

std::expected<void, VoiceError> run_voice_session_thread(const SharedCapture& capture,
                                                         const VoiceActivityLoader& load_voice_activity,
                                                         const SessionRecognizer& recognizer, const SessionEventSink& sink) {
  // Comes before the guard below, so a capture whose session could not begin is not closed here.
  if (auto begun = capture->begin_session(); !begun) return begun;
  // Closes the capture on every later return, including failures to load the detector or build the
  // normaliser.
  struct CloseCapture {
    CaptureBuffer& c;
    ~CloseCapture() { c.close(); }
  } close_on_exit{*capture};
  auto vad = load_voice_activity();
  if (!vad) return std::unexpected(vad.error());
  if ((*vad)->frame_size() != transcription::kVadFrameSamples) {
    return std::unexpected(VoiceError::invalid("Voice activity model has an unsupported frame size"));
  }
  auto normalizer = transcription::AudioNormalizer::create(capture->sample_rate(), capture->channels());
  if (!normalizer) return std::unexpected(normalizer.error());
  LiveSession session(*capture, std::move(*vad), std::move(*normalizer), recognizer, sink);
  // Sent before `run` starts the worker, so a sink that refuses the start also spares the model
  // load.
  if (auto started = session.forward(StartedEvent{}); !started) return started;
  return session.run();
}

}  // namespace avno::desktop::voice
