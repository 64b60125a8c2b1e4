/*
 * Drives the sink through its public entry with simulated audio, clock, memory and sound server,
 * and checks the session state and the emitted items after each step. Audio positions are sample
 * counts at 16000 a second, so 240000 is 15 seconds. The later tests call the capture phase
 * functions and the event numbering directly. No real time passes: a timer moves on when a test
 * moves the clock.
 */
#include "desktop/commands/voice/voice_event_sink.h"

#include <gtest/gtest.h>

#include "desktop/commands/voice/capture_phase.h"

namespace avno::desktop::voice {
namespace {

using namespace std::chrono_literals;

// At 16000 samples a second one frame lasts 32 ms. Marks that are no multiple of 512 are therefore
// crossed in the middle of a frame, which several tests rely on.
constexpr std::uint64_t kFrame = 512;

// A started session with its capture, a recording emitter and a clock the test moves.
struct Harness {
  // The sink's callbacks hold `this`, so a Harness must stay where it was built and not be copied
  // or moved.
  SharedSession session = std::make_shared<DictationSession>();
  transcription::SharedCapture capture = *transcription::CaptureBuffer::create(16000, 1);
  std::vector<VoiceEvent> emitted;
  Clock::time_point clock{};
  // None means no reading, which the sink takes as no pressure.
  std::optional<MemoryStatus> memory;
  int releases = 0;
  bool server_up = true;  // the desktop's sound server
  int server_asked = 0;
  VoiceEventSink sink;
  std::uint64_t fed_end = 0;  // audio pushed into the capture so far, in samples

  Harness() {
    session->id = "s";
    // These two lines stand in for what run_voice_session does before the thread starts; without
    // `started` the sink would answer cancel.
    session->state.started = true;
    session->state.phase = VoicePhase::listening;
    // The session and the sink share one capture, so a test can see that failing the session also
    // asks the capture to finish.
    session->capture = capture;
    sink = new_voice_event_sink([this](const VoiceEvent& e) -> std::expected<void, std::string> {
      emitted.push_back(e);
      return {};
    }, session, capture, [this]() -> std::expected<void, std::string> { ++releases; return {}; },
       [this] { return memory; }, [this] { return clock; });
    // Replaces the default that would ask the real desktop. The comma counts the question and then
    // answers it.
    sink.sound_server_present = [this] { return ++server_asked, server_up; };
  }

  std::expected<SinkControl, VoiceError> handle(SessionEvent event) { return handle_voice_event(sink, event); }

  // One 512-sample frame of live audio: fed through the capture and popped again, as the
  // session thread does, with the clock following the audio.
  std::expected<SinkControl, VoiceError> frame(bool speech) {
    // Starts where the accepted audio ends, because a gap would be refused. The push raises the
    // fed count and keeps the silence watch quiet, and the pop leaves the queue empty so that an
    // idle event can finish.
    const std::uint64_t start = session->state.accepted_end;
    (void)capture->push(std::vector<std::uint8_t>(kFrame * 2));
    (void)capture->pop();
    clock += 32ms;
    return handle(SpeechEvent{start, start + kFrame, speech});
  }

  VoicePhase phase() { return session->state.phase; }

  // The `running` flags of the capture items in the order sent, with repeats kept.
  std::vector<bool> capture_items() {
    std::vector<bool> out;
    for (const auto& e : emitted) {
      if (const auto* c = std::get_if<VoiceCaptureEvent>(&e.event)) out.push_back(c->running);
    }
    return out;
  }
  std::optional<VoiceSnapshotEvent> last_snapshot() {
    for (auto it = emitted.rbegin(); it != emitted.rend(); ++it) {
      if (const auto* s = std::get_if<VoiceSnapshotEvent>(&it->event)) return *s;
    }
    return std::nullopt;
  }
};

// Feeds frames until the accepted end reaches `end`, with speech while below `speech_end`.
void run_until(Harness& h, std::uint64_t end, std::uint64_t speech_end) {
  // Stops at the last whole frame that fits: an end of 201600 leaves the range at 201216. A
  // `speech_end` of 0 means silence throughout. A failed assertion leaves this helper but not the
  // test that called it.
  while (h.session->state.accepted_end + kFrame <= end) {
    ASSERT_EQ(h.frame(h.session->state.accepted_end < speech_end), SinkControl::proceed);
  }
}

// The frame that starts at 15872 still counts as speech, so speech really ends at 16384. Without
// words the countdown does not begin soon after that, but with the frame from 201216 to 201728,
// and it ends at 15 seconds.
TEST(VoiceEventSink, FirstSecondOfSpeechWithoutWordsWaitsUntil15Seconds) {
  Harness h;
  ASSERT_EQ(h.handle(StartedEvent{}), SinkControl::proceed);
  EXPECT_TRUE(h.session->accepting.load());
  run_until(h, 201600, 16000);  // ends at 201216
  EXPECT_EQ(h.phase(), VoicePhase::listening);
  ASSERT_EQ(h.frame(false), SinkControl::proceed);
  EXPECT_EQ(h.phase(), VoicePhase::countdown);
  run_until(h, 240000, 0);
  EXPECT_EQ(h.handle(IdleEvent{}), SinkControl::proceed);
  EXPECT_FALSE(h.session->state.stop_reason.has_value());  // 239616 is short of the mark
  // This frame brings the end to 240128, past 240000, and the next idle event may finish.
  ASSERT_EQ(h.frame(false), SinkControl::proceed);
  EXPECT_EQ(h.handle(IdleEvent{}), SinkControl::proceed);
  EXPECT_EQ(h.session->state.stop_reason, StopReason::finished);
  EXPECT_EQ(h.phase(), VoicePhase::finishing);
  EXPECT_TRUE(h.capture->finish_requested());
  EXPECT_FALSE(h.session->accepting.load());
  EXPECT_EQ(h.capture_items(), (std::vector<bool>{true, false}));
}

// The recognised word ends the long wait of the previous test. Speech then lasts until 320000,
// exactly 625 frames, and the stop mark lies 48000 samples or 3 seconds later, at 368000.
TEST(VoiceEventSink, AfterWordsTheCountdownFollowsTheLastSpeech) {
  Harness h;
  ASSERT_EQ(h.handle(StartedEvent{}), SinkControl::proceed);
  run_until(h, 16384, 16384);
  ASSERT_EQ(h.handle(HypothesisEvent{"hello"}), SinkControl::proceed);
  EXPECT_FALSE(h.session->state.awaiting_first_words);
  run_until(h, 320000, 320000);
  EXPECT_EQ(h.phase(), VoicePhase::listening);
  // 18 silent frames (576 ms) still count as a pause in speech; the 19th, at 608 ms, starts the
  // countdown.
  run_until(h, 320000 + 9216, 0);
  EXPECT_EQ(h.phase(), VoicePhase::listening);
  run_until(h, 320000 + 9728, 0);
  EXPECT_EQ(h.phase(), VoicePhase::countdown);
  // Whole frames bring the end to 367104, short of the mark. The run to 368128 below crosses it.
  run_until(h, 368000 - 512, 0);
  h.handle(IdleEvent{});
  EXPECT_FALSE(h.session->state.stop_reason.has_value());
  run_until(h, 368128, 0);
  // Audio still queued holds the finish back.
  (void)h.capture->push(std::vector<std::uint8_t>(2));
  h.handle(IdleEvent{});
  EXPECT_FALSE(h.session->state.stop_reason.has_value());
  (void)h.capture->pop();
  h.handle(IdleEvent{});
  EXPECT_EQ(h.session->state.stop_reason, StopReason::finished);
}

// With neither speech nor words the session does not pass through a countdown. The frame ending at
// 240128 stops it directly, and the pipeline is told to finish at once, not at an idle event.
TEST(VoiceEventSink, FifteenSecondsWithoutSpeechStop) {
  Harness h;
  ASSERT_EQ(h.handle(StartedEvent{}), SinkControl::proceed);
  run_until(h, 239616, 0);
  EXPECT_EQ(h.phase(), VoicePhase::listening);
  EXPECT_EQ(h.frame(false), SinkControl::finish);
  EXPECT_EQ(h.session->state.stop_reason, StopReason::no_speech);
  // Audio drained after the stop must continue the range.
  EXPECT_EQ(h.handle(SpeechEvent{240128, 240640, false}), SinkControl::proceed);
  EXPECT_EQ(h.handle(SpeechEvent{1, 2, false}).error().message(), "Drained audio must continue the accepted audio range");
  // One false comes from the stop itself and one from the drained audio. The refused range returns
  // before the item is sent.
  EXPECT_EQ(h.capture_items(), (std::vector<bool>{true, false, false}));  // not after the refusal
}

// The clock never moves here, so the silence watch stays out of the way although no audio is fed.
TEST(VoiceEventSink, RefusesInconsistentMarks) {
  Harness h;
  ASSERT_EQ(h.handle(StartedEvent{}), SinkControl::proceed);
  // The first range leaves a gap after 0 and the second is empty. Neither moves the accepted end,
  // so the range from 0 below is still accepted.
  EXPECT_EQ(h.handle(SpeechEvent{512, 1024, true}).error().message(),
            "Audio must be continuous and contain a valid speech range");
  EXPECT_EQ(h.handle(SpeechEvent{0, 0, true}).error().message(), "Audio must be continuous and contain a valid speech range");
  ASSERT_EQ(h.handle(SpeechEvent{0, 16000, true}), SinkControl::proceed);
  ASSERT_EQ(h.handle(CommitEvent{"hello", 0, 8000}), SinkControl::proceed);
  EXPECT_EQ(h.handle(CommitEvent{"again", 7999, 9000}).error().message(),
            "Transcript commits must have non-overlapping audio ranges");
  EXPECT_EQ(h.handle(CommitEvent{"again", 9000, 9000}).error().message(),
            "Transcript commits must have non-overlapping audio ranges");
  ASSERT_EQ(h.handle(CoveredEvent{8000}), SinkControl::proceed);
  // Coverage may neither go back, from 8000 to 7000, nor pass the accepted end of 16000, even by
  // one sample.
  EXPECT_EQ(h.handle(CoveredEvent{7000}).error().message(), "Recognition coverage is outside the accepted audio range");
  EXPECT_EQ(h.handle(CoveredEvent{16001}).error().message(), "Recognition coverage is outside the accepted audio range");
}

TEST(VoiceEventSink, WatchdogFailsOnceAfterFiveSecondsWithoutAudio) {
  Harness h;
  ASSERT_EQ(h.handle(StartedEvent{}), SinkControl::proceed);
  h.clock += 4900ms;
  // An empty hypothesis carries no words and serves as a tick that lets the sink look at its
  // timers. At 4.9 seconds nothing happens; at exactly 5 it fails.
  h.handle(HypothesisEvent{""});
  EXPECT_FALSE(h.session->failure.has_value());
  h.clock += 100ms;
  h.handle(HypothesisEvent{""});
  ASSERT_TRUE(h.session->failure.has_value());
  EXPECT_EQ(*h.session->failure,
            "The microphone stopped delivering audio. Check the input device and microphone permission.");
  EXPECT_EQ(h.session->state.stop_reason, StopReason::failed);
  EXPECT_TRUE(h.capture->finish_requested());
  *h.session->failure = "changed";
  // The text was changed above so that a second failure would show by overwriting it. The cleared
  // `accepting` flag prevents one, however long the silence lasts.
  h.clock += 10s;
  h.handle(HypothesisEvent{""});
  EXPECT_EQ(*h.session->failure, "changed");  // not again
}

// The sound server ends during a dictation: the session may stop on the audio it has (here the
// finish of its capture was seen) before the page's report of the microphone going reaches it,
// or the report comes first. Either way the words stay and the session ends as failed with the
// page's words for it, which the run answers as its warning.
TEST(VoiceEventSink, ASoundServerGoneAsTheSessionStopsEndsItAsTheMicrophoneWent) {
  constexpr const char* kGone = "The microphone disconnected.";
  // Says what reaches the session before its finish is requested: nothing, the page's report, or
  // five seconds without audio.
  enum class First { stop, report, watchdog };
  struct Case {
    const char* what;
    bool up_at_start;
    bool up_at_stop;
    First first;
    std::optional<std::string> failure;
    StopReason reason;
  };
  const Case cases[] = {
      {"the stop first", true, false, First::stop, kGone, StopReason::failed},
      {"the page's report first", true, false, First::report, kGone, StopReason::failed},
      {"the back end's silence watch first", true, false, First::watchdog, kGone, StopReason::failed},
      {"a server that stays", true, true, First::stop, std::nullopt, StopReason::finished},
      {"a system without one", false, false, First::stop, std::nullopt, StopReason::finished},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.server_up = c.up_at_start;
    ASSERT_EQ(h.handle(StartedEvent{}), SinkControl::proceed);
    // Gives the session words, which must survive each way of ending.
    ASSERT_EQ(h.handle(CommitEvent{"hello", 0, 512}), SinkControl::proceed);
    h.server_up = c.up_at_stop;
    if (c.first == First::report) fail_voice_session(*h.session, kGone);
    // The next event then fails the session for silence and, in the same call, finds the sound
    // server gone. The disconnect message must be the one that remains.
    if (c.first == First::watchdog) h.clock += 5s;
    ASSERT_EQ(h.handle(FinishRequestedEvent{}), SinkControl::proceed);
    // The page's report after the stop changes nothing.
    if (c.first == First::stop && c.failure) fail_voice_session(*h.session, kGone);
    EXPECT_EQ(h.session->failure, c.failure);
    EXPECT_EQ(h.session->state.stop_reason, c.reason);
    EXPECT_EQ(h.session->state.transcript, "hello");
    EXPECT_FALSE(h.session->accepting.load());
    // Asked when the capture started and, when it answered then, once when it stopped; not at
    // every later event.
    h.handle(HypothesisEvent{""});
    // A server that did not answer at the start is not asked again, so a system without one never
    // ends as disconnected.
    EXPECT_EQ(h.server_asked, c.up_at_start ? 2 : 1);
  }
}

// A failure reported before the pipeline starts must keep the intake closed, not open it for a
// moment.
TEST(VoiceEventSink, StoredFailureRefusesTheStart) {
  Harness h;
  h.session->failure = "Microphone unplugged";
  EXPECT_EQ(h.handle(StartedEvent{}).error(), VoiceError::invalid("Microphone unplugged"));
  EXPECT_FALSE(h.session->accepting.load());
}

// Two separate paths lead to cancel: the state found under the lock, and the cancel request, which
// is looked at before anything else and so wins even over a start.
TEST(VoiceEventSink, CancelledOrClosedSessionsAnswerCancel) {
  Harness h;
  h.session->state.started = false;
  EXPECT_EQ(h.handle(CommitEvent{"x", 0, 1}), SinkControl::cancel);
  EXPECT_TRUE(h.session->state.transcript.empty());
  h.session->state.started = true;
  h.session->cancel.request_cancel();
  EXPECT_EQ(h.handle(StartedEvent{}), SinkControl::cancel);
}

TEST(VoiceEventSink, MemoryPressureReleasesTheEngineOnce) {
  Harness h;
  // High load alone is the trigger here, since 8 GiB is far above the byte limit.
  h.memory = MemoryStatus{95, 8ull << 30};
  h.clock += 999ms;
  h.handle(IdleEvent{});
  EXPECT_EQ(h.releases, 0);  // less than a second since the last look
  h.clock += 1ms;
  h.handle(IdleEvent{});
  EXPECT_EQ(h.releases, 1);
  // The session never started taking audio, so these five seconds do not trip the silence watch.
  h.clock += 5s;
  h.handle(IdleEvent{});
  EXPECT_EQ(h.releases, 1);

  Harness low;
  // The reverse case: moderate load, but too few bytes available.
  low.memory = MemoryStatus{50, 100ull << 20};
  low.clock += 1s;
  low.handle(IdleEvent{});
  EXPECT_EQ(low.releases, 1);

  Harness plenty;
  // Both values sit at the last point that still counts as enough.
  plenty.memory = MemoryStatus{89, 256ull << 20};
  plenty.clock += 1s;
  plenty.handle(IdleEvent{});
  EXPECT_EQ(plenty.releases, 0);
}

TEST(VoiceEventSink, SnapshotsJoinTranscriptAndHypothesis) {
  Harness h;
  ASSERT_EQ(h.handle(StartedEvent{}), SinkControl::proceed);
  // Set before the commit, because the commit sends its snapshot at once and reads the level then.
  h.session->level = 0.25f;
  ASSERT_EQ(h.handle(CommitEvent{"hello", 0, 100}), SinkControl::proceed);
  auto snapshot = *h.last_snapshot();
  EXPECT_EQ(snapshot.text, "hello");
  EXPECT_EQ(snapshot.hypothesis, "");
  EXPECT_EQ(snapshot.phase, "listening");
  EXPECT_EQ(snapshot.level, 0.25f);
  h.clock += 100ms;
  // The separator depends on the text: "world" gets a space after "hello", while the next
  // hypothesis gets none.
  h.handle(HypothesisEvent{"world"});
  EXPECT_EQ(h.last_snapshot()->hypothesis, " world");
  h.clock += 100ms;
  h.handle(HypothesisEvent{"\xE3\x81\x82"});
  EXPECT_EQ(h.last_snapshot()->hypothesis, "\xE3\x81\x82");
  const auto count = h.emitted.size();
  h.clock += 50ms;
  h.handle(HypothesisEvent{"later"});
  EXPECT_EQ(h.emitted.size(), count);  // under 100 ms since the last one
  // No time has passed since the held back hypothesis, yet this snapshot goes out because a
  // requested finish forces it.
  ASSERT_EQ(h.handle(FinishRequestedEvent{}), SinkControl::proceed);
  EXPECT_EQ(h.last_snapshot()->phase, "finishing");
}

// The remaining hypothesis joins the transcript, then fillers and repeated words are removed.
// Coverage equal to the accepted end counts as complete; one sample less, 999 of 1000, marks the
// text incomplete.
TEST(CapturePhase, FinalizeCleansAndMarksIncomplete) {
  CapturePhaseState state;
  EXPECT_EQ(finalize_transcript(state, true).error().message(), "Voice operation is not valid in the current state");
  state.started = true;
  state.phase = VoicePhase::finishing;
  state.stop_reason = StopReason::finished;
  state.transcript = "um so I I I think";
  state.hypothesis = "it works";
  state.accepted_end = 1000;
  state.recognised_coverage = 1000;
  ASSERT_TRUE(finalize_transcript(state, true).has_value());
  EXPECT_EQ(state.transcript, "so I think it works");
  EXPECT_FALSE(state.incomplete);
  EXPECT_EQ(state.phase, VoicePhase::ready);
  EXPECT_FALSE(state.started);

  CapturePhaseState short_coverage = CapturePhaseState{.accepted_end = 1000, .recognised_coverage = 999, .started = true,
                                                       .stop_reason = StopReason::stopped};
  ASSERT_TRUE(finalize_transcript(short_coverage, true).has_value());
  EXPECT_TRUE(short_coverage.incomplete);
}

// The answer is true for the first reason and false afterwards, even where the reason changes.
// Finished does not replace stopped, failed does, and discarded replaces failed, closes the
// session and is not replaced by a later failure.
TEST(CapturePhase, StopReasons) {
  CapturePhaseState state;
  EXPECT_FALSE(apply_stop_reason(state, StopReason::stopped).has_value());  // not started
  state.started = true;
  EXPECT_EQ(apply_stop_reason(state, StopReason::stopped), true);
  EXPECT_EQ(apply_stop_reason(state, StopReason::finished), false);
  EXPECT_EQ(state.stop_reason, StopReason::stopped);
  EXPECT_EQ(apply_stop_reason(state, StopReason::failed), false);
  EXPECT_EQ(state.stop_reason, StopReason::failed);
  EXPECT_EQ(apply_stop_reason(state, StopReason::discarded), false);
  EXPECT_EQ(state.phase, VoicePhase::closed);
  EXPECT_EQ(apply_stop_reason(state, StopReason::failed), false);
  EXPECT_EQ(state.stop_reason, StopReason::discarded);
}

// The limit of 28800000 samples is 30 minutes at 16000 a second. A range ending one sample earlier
// goes on, and reaching the limit stops even during speech.
TEST(CapturePhase, DurationLimit) {
  CapturePhaseState state{.last_speech_end = 28'799'000, .accepted_end = 28'799'000, .phase = VoicePhase::listening};
  EXPECT_EQ(*advance_capture_phase(state, 28'799'000, 28'799'999, true), std::nullopt);
  EXPECT_EQ(*advance_capture_phase(state, 28'799'999, 28'800'000, true), StopReason::duration_limit);
  // A default state is not yet listening, so audio is refused rather than counted.
  CapturePhaseState preparing;
  EXPECT_EQ(advance_capture_phase(preparing, 0, 1, true).error().message(), "Voice operation is not valid in the current state");
}

TEST(SessionEventKind, SharesTheErrorNumbers) {
  EXPECT_EQ(session_event_kind(DegradedEvent{VoiceError::of(VoiceErrorKind::finalize_failed)}), 13u);
  EXPECT_EQ(session_event_kind(StartedEvent{}), 15u);
  EXPECT_EQ(session_event_kind(CoveredEvent{}), 20u);
  EXPECT_EQ(session_event_kind(FinishRequestedEvent{}), 22u);
}

}  // namespace
}  // namespace avno::desktop::voice
