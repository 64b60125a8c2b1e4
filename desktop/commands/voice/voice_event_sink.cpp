/*
 * Turns pipeline events into phase changes, transcript text and items for the window, one event at
 * a time. handle_voice_event first answers a cancel, then looks at memory and the microphone, and
 * then applies the event under the session's state lock. A stop reason found there closes the
 * audio intake. The snapshot goes out last, after that lock is released, because
 * emit_voice_snapshot takes it again. The timers in the sink compare against one clock reading per
 * event, so a session that gets no events gets no checks either.
 */
#include "desktop/commands/voice/voice_event_sink.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "assistant/voice/composer.h"
#include "desktop/commands/voice/capture_phase.h"

namespace avno::desktop::voice {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kLowMemoryBytes = 256ull << 20;
constexpr const char* kMicrophoneSilent =
    "The microphone stopped delivering audio. Check the input device and microphone permission.";
// The page's own words for a microphone that went away.
constexpr const char* kMicrophoneDisconnected = "The microphone disconnected.";

// Empty text counts as blank too, since the search then finds nothing.
bool sink_is_blank(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

// Releases the language model once per session when memory runs short, at most one look a second.
std::expected<void, VoiceError> check_memory(VoiceEventSink& sink, Clock::time_point now) {
  // new_voice_event_sink sets last_memory_check to its own start, so the first look comes a full
  // second into the session. The time is stored before the reading, so a failed reading also waits
  // a second.
  if (sink.released || now - sink.last_memory_check < 1s) return {};
  sink.last_memory_check = now;
  const auto status = sink.read_memory ? sink.read_memory() : std::nullopt;
  // Either limit alone is enough: 95 percent load with 8 GiB available is low, and so is 50
  // percent with 100 MiB. Exactly 256 MiB at 89 percent is not. No reading counts as no pressure.
  if (!status || (status->load_percent < 90 && status->available_bytes >= kLowMemoryBytes)) return {};
  // On failure `released` stays false and the error leaves handle_voice_event before the event is
  // applied.
  if (auto released = sink.release_engine(); !released) return std::unexpected(VoiceError::runtime(released.error()));
  sink.released = true;
  return {};
}

// Measures silence as time without growth of the fed sample count, so quiet but arriving audio
// does not count as silence. The failure leaves a stop reason, and the same handle_voice_event
// call then clears `accepting`, which keeps this from firing again.
void watch_microphone(VoiceEventSink& sink, Clock::time_point now) {
  const std::uint64_t fed = sink.capture ? sink.capture->live_samples_fed() : 0;
  if (fed != sink.fed_count) {
    sink.fed_count = fed;
    sink.fed_changed = now;
  } else if (sink.session->accepting.load(std::memory_order_acquire) && now - sink.fed_changed >= 5s) {
    fail_voice_session(*sink.session, kMicrophoneSilent);
  }
}

// A failure stored before the start refuses it and stays stored, so settle_session can still take
// it as the warning. The silence timer restarts here, otherwise the time spent preparing would
// count towards the five seconds.
std::expected<void, VoiceError> start_capture(VoiceEventSink& sink, Clock::time_point now) {
  {
    std::lock_guard lock(sink.session->failure_mutex);
    if (sink.session->failure) return std::unexpected(VoiceError::invalid(*sink.session->failure));
  }
  sink.session->accepting.store(true, std::memory_order_release);
  sink.fed_changed = now;
  sink.sound_server_at_start = sink.sound_server_present && sink.sound_server_present();
  return emit_voice_event(sink.emit, *sink.session, true);
}

// The phase changes just from listening or countdown, so words that arrive while the session is
// finishing cannot move it back.
void note_first_words(CapturePhaseState& state, const std::string& text) {
  if (sink_is_blank(text) || !state.awaiting_first_words) return;
  state.awaiting_first_words = false;
  if (state.phase == VoicePhase::listening || state.phase == VoicePhase::countdown) set_plain_phase(state);
}

// An earlier reason is kept: a session that already failed does not become finished.
void finish_requested(CapturePhaseState& state) {
  if (state.stop_reason) return;
  state.stop_reason = StopReason::finished;
  state.phase = VoicePhase::finishing;
}

// Applies an event to the started, open session; the state lock is held.
std::expected<SinkControl, VoiceError> apply_event(VoiceEventSink& sink, CapturePhaseState& state,
                                                   const SessionEvent& event) {
  if (const auto* e = std::get_if<SpeechEvent>(&event)) {
    // After a stop, audio still in the pipeline must continue the accepted range, but it no longer
    // drives the timing policy.
    if (state.stop_reason) {
      if (auto drained = check_drained_audio(state, e->start, e->end); !drained) return std::unexpected(drained.error());
      return SinkControl::proceed;
    }
    auto reason = advance_capture_phase(state, e->start, e->end, e->speech);
    if (!reason) return std::unexpected(reason.error());
    if (!*reason) return SinkControl::proceed;
    if (auto applied = apply_stop_reason(state, **reason); !applied) return std::unexpected(applied.error());
    return SinkControl::finish;
  }
  if (const auto* e = std::get_if<HypothesisEvent>(&event)) {
    note_first_words(state, e->text);
    state.hypothesis = e->text;
  } else if (const auto* e = std::get_if<CommitEvent>(&event)) {
    // Ranges may touch but not overlap: after 0 to 8000, a commit from 8000 to 9000 passes and one
    // from 7999 to 9000 is refused, as is an empty range.
    if (e->start >= e->end || e->start < state.last_committed_end) {
      return std::unexpected(VoiceError::invalid("Transcript commits must have non-overlapping audio ranges"));
    }
    state.last_committed_end = e->end;
    note_first_words(state, e->text);
    state.transcript.append(avno::voice::word_separator(state.transcript, e->text)).append(e->text);
    // The tentative words are dropped once a commit arrives; kept, they would show after the
    // committed text a second time.
    state.hypothesis.clear();
  } else if (std::holds_alternative<DegradedEvent>(event)) {
    state.awaiting_first_words = false;
    if (state.phase == VoicePhase::listening || state.phase == VoicePhase::countdown) set_plain_phase(state);
  } else if (const auto* e = std::get_if<CoveredEvent>(&event)) {
    if (auto covered = check_recognition_coverage(state, e->mark); !covered) return std::unexpected(covered.error());
  } else if (std::holds_alternative<IdleEvent>(event)) {
    // finish_if_empty must stay last in this condition, because it marks the capture as finished
    // when it succeeds. Audio still queued makes it fail, and the countdown goes on until a later
    // idle event.
    if (state.phase == VoicePhase::countdown && state.last_speech_end && state.accepted_end >= countdown_stop_mark(state) &&
        sink.capture && sink.capture->finish_if_empty()) {
      finish_requested(state);
    }
  } else if (std::holds_alternative<FinishRequestedEvent>(event)) {
    finish_requested(state);
  }
  return SinkControl::proceed;
}

bool forces_snapshot(const SessionEvent& event) {
  return std::holds_alternative<StartedEvent>(event) || std::holds_alternative<CommitEvent>(event) ||
         std::holds_alternative<FinishRequestedEvent>(event);
}

}  // namespace

// Errors and events share one range of numbers, so a degraded event answers with its error's
// number. The table is indexed by the variant's position and must keep the order of SessionEvent's
// alternatives.
std::uint64_t session_event_kind(const SessionEvent& event) {
  if (const auto* e = std::get_if<DegradedEvent>(&event)) return e->error.number();
  static constexpr std::uint64_t kinds[] = {0, 15, 16, 17, 18, 20, 21, 22};
  return kinds[event.index()];
}

VoiceEventSink new_voice_event_sink(VoiceEmitter emit, SharedSession session, transcription::SharedCapture capture,
                                    std::function<std::expected<void, std::string>()> release_engine,
                                    std::function<std::optional<MemoryStatus>()> read_memory,
                                    std::function<Clock::time_point()> now) {
  // sound_server_present keeps its default from the struct; a caller that needs another sets it
  // afterwards.
  VoiceEventSink sink{.emit = std::move(emit), .session = std::move(session), .capture = std::move(capture),
                      .release_engine = std::move(release_engine), .read_memory = std::move(read_memory),
                      .now = std::move(now)};
  const auto start = sink.now();
  sink.last_memory_check = start;
  sink.fed_changed = start;
  sink.last_snapshot = start;
  return sink;
}

std::expected<SinkControl, VoiceError> handle_voice_event(VoiceEventSink& sink, const SessionEvent& event) {
  auto& session = *sink.session;
  if (session.cancel.is_cancel_requested()) return SinkControl::cancel;
  const auto now = sink.now();
  if (auto memory = check_memory(sink, now); !memory) return std::unexpected(memory.error());
  watch_microphone(sink, now);
  if (std::holds_alternative<StartedEvent>(event)) {
    if (auto started = start_capture(sink, now); !started) return std::unexpected(started.error());
  }
  SinkControl control = SinkControl::proceed;
  bool stopped_now = false;
  {
    std::lock_guard lock(session.state_mutex);
    auto& state = session.state;
    if (!state.started || state.phase == VoicePhase::closed) return SinkControl::cancel;
    auto applied = apply_event(sink, state, event);
    if (!applied) return std::unexpected(applied.error());
    control = *applied;
    // This runs for each applied event after the stop, so the window may get several items with
    // `running` false. The exchange on stop_seen makes stopped_now true for the first one alone.
    if (state.stop_reason) {
      session.accepting.store(false, std::memory_order_release);
      if (auto emitted = emit_voice_event(sink.emit, session, false); !emitted) return std::unexpected(emitted.error());
      stopped_now = !std::exchange(sink.stop_seen, true);
    }
  }
  // The session may stop on the audio it already has just as the sound server ends, before the
  // page sees its microphone go: it then ends as the page's report would have ended it.
  if (stopped_now && sink.sound_server_at_start && !sink.sound_server_present()) {
    fail_voice_session(session, kMicrophoneDisconnected);
  }
  // Commits, the start and a requested finish show at once. Other events wait for 100 ms since the
  // last snapshot, forced ones included.
  if (forces_snapshot(event) || !sink.last_snapshot || now - *sink.last_snapshot >= 100ms) {
    emit_voice_snapshot(sink.emit, session);
    sink.last_snapshot = now;
  }
  return control;
}

std::expected<void, VoiceError> emit_voice_event(const VoiceEmitter& emit, const DictationSession& session, bool running) {
  auto emitted = emit(VoiceEvent{VoiceCaptureEvent{session.id, running}});
  if (!emitted) return std::unexpected(VoiceError::runtime(emitted.error()));
  return {};
}

// The separator travels with the hypothesis, so appending it to the text gives the right spacing:
// "hello" and "world" go out as "hello" and " world".
void emit_voice_snapshot(const VoiceEmitter& emit, DictationSession& session) {
  std::lock_guard lock(session.state_mutex);
  const auto& state = session.state;
  VoiceSnapshotEvent snapshot{session.id, std::string(phase_name(state.phase)), state.transcript,
                              std::string(avno::voice::word_separator(state.transcript, state.hypothesis)) + state.hypothesis,
                              session.level.load(std::memory_order_acquire)};
  (void)emit(VoiceEvent{std::move(snapshot)});
}

namespace {

std::mutex memory_status_mutex;
std::filesystem::path memory_status_file = "/proc/meminfo";  // guarded by memory_status_mutex

}  // namespace

void replace_memory_status_file(std::filesystem::path file) {
  std::lock_guard lock(memory_status_mutex);
  memory_status_file = std::move(file);
}

std::optional<MemoryStatus> read_memory_status() {
  // The path is copied under the lock, which is released before the file is opened and read. A
  // file that cannot be opened yields no lines and so no status.
  std::ifstream file([] {
    std::lock_guard lock(memory_status_mutex);
    return memory_status_file;
  }());
  std::optional<std::uint64_t> total, available;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kib = 0;
    // Lines whose second field is not a number are skipped; the unit after the number is not read.
    if (!(fields >> key >> kib)) continue;
    if (key == "MemTotal:") total = kib * 1024;
    if (key == "MemAvailable:") available = kib * 1024;
  }
  if (!total || !available || *total == 0) return std::nullopt;
  // Guards the unsigned subtraction when more is reported available than exists. The percentage
  // below rounds down: 16000 total with 1700 available gives 89, still under the limit of 90.
  const std::uint64_t used = *total > *available ? *total - *available : 0;
  return MemoryStatus{static_cast<std::uint32_t>(used * 100 / *total), *available};
}

}  // namespace avno::desktop::voice
