/*
 * Runs one dictation from claiming the window's session to its text. run_dictation makes the
 * preparations that can refuse: the runtime, the speech assets, the language model's permit and
 * memory. It then hands the inputs to run_voice_blocking_task, which loads the runtime and runs
 * the session thread through the event sink. settle_session turns the outcome into text, a warning
 * or a refusal. The session can be ended from outside at any time, so it is checked again after
 * the steps that may take long.
 */
#include "desktop/commands/voice/voice_run.h"

#include "assistant/model/model_assets.h"
#include "assistant/transcription/graph_cache.h"
#include "assistant/transcription/onnx_runtime.h"
#include "assistant/transcription/speech_models.h"
#include "desktop/commands/voice/capture_phase.h"
#include "desktop/commands/voice/live_session.h"
#include "desktop/commands/voice/speech_runtime.h"
#include "libs/log/backend_log.h"
#include "shell/runtime.h"

namespace avno::desktop::voice {
// Named rather than anonymous: the command's coroutine frame holds these types.
namespace voice_run_steps {

constexpr const char* kPreparingMicrophone = "Preparing microphone\u2026";

CommandError run_refusal(std::string text) { return CommandError::named("voice", std::move(text)); }

// Empties the slot when the run ends, whatever the outcome.
struct SlotRelease {
  State& state;
  ~SlotRelease() { clear_voice_slot(state); }
};

// An early, coarser test than the sink's: either the load or the budget for voice input is enough
// to call memory short.
bool under_pressure(const MemoryStatus& m) { return m.load_percent >= 90 || m.available_bytes < kVoiceMemoryBudget; }

// Setting both to null drops them. The error is reduced to its text, as the sink's callback type
// requires.
std::expected<void, std::string> release_engine(llm::State& llm) {
  if (auto dropped = llm::set_llm_model_and_context(llm, nullptr, nullptr); !dropped) return std::unexpected(dropped.error().message);
  return {};
}

struct SessionInputs {
  SharedSession session;
  transcription::SharedCapture capture;
  std::shared_ptr<transcription::SpeechModels> models;
  // `emit` and `llm` are borrowed. `emit` points into the services held by run_dictation's
  // coroutine frame, so these inputs must not outlive it.
  const VoiceEmitter* emit;
  llm::State* llm;
  // Carried into the sink, so that an engine dropped before the session is not dropped again
  // during it.
  bool released = false;
};

// Settles the stop reason and the drained audio after the session thread and finalises the text.
std::expected<VoiceRunResult, CommandError> settle_session(SessionInputs& in, const std::expected<void, VoiceError>& ran) {
  DictationSession& session = *in.session;
  // Close the intake before the fed count is compared below, so that no further audio is accepted
  // behind it.
  session.accepting.store(false, std::memory_order_release);
  (void)emit_voice_event(*in.emit, session, false);
  in.capture->request_finish();
  std::optional<std::string> failure;
  {
    std::lock_guard lock(session.failure_mutex);
    // Taken out under its own lock, which is released before the state lock is taken.
    failure = std::exchange(session.failure, std::nullopt);
  }
  std::string transcript;
  bool incomplete = false;
  {
    std::lock_guard lock(session.state_mutex);
    auto& state = session.state;
    // A closed session was discarded, so its stop reason stays as it is.
    if (state.phase != VoicePhase::closed) {
      // A failure overrides an earlier reason: a session that had finished but whose microphone
      // went ends as failed. A clean run without a reason ends as stopped, and a clean run with
      // one keeps it.
      if (!ran || failure || !state.stop_reason) {
        if (!state.started) return std::unexpected(voice_command_error(VoiceError::of(VoiceErrorKind::invalid_state)));
        if (!ran || failure) {
          state.stop_reason = StopReason::failed;
        } else {
          state.stop_reason = StopReason::stopped;
        }
        state.phase = VoicePhase::finishing;
      }
      const std::uint64_t fed = in.capture->live_samples_fed();
      // Audio may have been fed that no speech event reported. With 47616 accepted and 48000 fed,
      // the range between them goes through the same check as drained audio.
      if (state.accepted_end < fed) {
        if (auto drained = check_drained_audio(state, state.accepted_end, fed); !drained) {
          return std::unexpected(voice_command_error(drained.error()));
        }
      }
    }
    if (auto finalized = finalize_transcript(state, ran.has_value() && !failure); !finalized) {
      return std::unexpected(voice_command_error(finalized.error()));
    }
    transcript = state.transcript;
    incomplete = state.incomplete;
  }
  // The session may have been ended while the text was settled; the caller then gets that refusal
  // and no text.
  if (auto checked = check_voice_session(session); !checked) return std::unexpected(checked.error());
  // A stored failure says more about the cause than the thread's error and goes first. With words
  // it becomes a warning beside the text: "hello" is still returned when the microphone
  // disconnects. Without words it is the refusal.
  std::optional<std::string> warning = failure;
  if (!warning && !ran) warning = ran.error().message();
  if (warning && transcript.empty()) return std::unexpected(run_refusal(*warning));
  return VoiceRunResult{std::move(transcript), incomplete, std::move(warning)};
}

std::expected<VoiceRunResult, CommandError> run_voice_session(SessionInputs& in) {
  DictationSession& session = *in.session;
  if (auto checked = check_voice_session(session); !checked) return std::unexpected(checked.error());
  {
    std::lock_guard lock(session.state_mutex);
    // Repeated under the lock, because the session may have ended between the first check and
    // here.
    if (auto checked = check_voice_session(session); !checked) return std::unexpected(checked.error());
    // The phase leaves preparing just below, so a session cannot be run a second time.
    if (session.state.phase != VoicePhase::preparing) {
      return std::unexpected(voice_command_error(VoiceError::of(VoiceErrorKind::invalid_state)));
    }
    session.state.started = true;
    session.state.phase = VoicePhase::listening;
    // Taken while the state lock is held. Code that needs both must take them in this order, or
    // two threads could wait for each other.
    std::lock_guard capture_lock(session.capture_mutex);
    session.capture = in.capture;
  }
  llm::State* llm = in.llm;
  VoiceEventSink sink = new_voice_event_sink(
      *in.emit, in.session, in.capture, [llm] { return release_engine(*llm); }, read_memory_status);
  sink.released = in.released;
  // Refers to the sink on this stack frame, which lives until the thread function has returned and
  // the outcome is settled.
  const SessionEventSink forward = [&sink](const SessionEvent& e) { return handle_voice_event(sink, e); };
  auto models = in.models;
  // Holds its own share of the models, so they stay loaded as long as the loader exists.
  const VoiceActivityLoader load_vad = [models] {
    return transcription::load_voice_activity_model(models->runtime, models->voice_activity_model);
  };
  const auto ran = run_voice_session_thread(in.capture, load_vad, speech_model_recognizer(models, in.capture), forward);
  return settle_session(in, ran);
}

struct BlockingInputs {
  // Its `models` is null until run_voice_blocking_task has created the runtime and filled it in.
  SessionInputs session;
  std::filesystem::path runtime_library;
  std::filesystem::path graph_folder;
  std::filesystem::path recognizer_dir;
  std::filesystem::path voice_activity_model;
};

std::expected<VoiceRunResult, CommandError> run_voice_blocking_task(BlockingInputs in) {
  // The session may have ended before this task got to run; checking first avoids loading the
  // runtime for nothing.
  if (auto checked = check_voice_session(*in.session.session); !checked) return std::unexpected(checked.error());
  auto runtime = transcription::create_onnx_environment(in.runtime_library);
  if (!runtime) return std::unexpected(run_refusal(runtime.error().message()));
  auto models = std::make_shared<transcription::SpeechModels>();
  models->runtime = *runtime;
  models->recognizer_dir = in.recognizer_dir;
  models->voice_activity_model = in.voice_activity_model;
  models->cache = transcription::voice_runtime_dir(in.graph_folder, transcription::voice_device_text());
  in.session.models = models;
  return run_voice_session(in.session);
}

shell::Task<std::expected<VoiceRunResult, CommandError>> run_dictation(State& state, llm::State& llm,
                                                                       model::State& downloads, VoiceRunServices services,
                                                                       std::string window_label, std::string id,
                                                                       std::uint32_t sample_rate) {
  SharedSession session;
  {
    // The lock covers just the lookup and the claim, and is released before the coroutine first
    // waits.
    auto guard = state.session.lock_ignoring_poison();
    const auto& slot = *guard;
    // The id alone is not enough: the session must also belong to the calling window.
    if (!slot || slot->id != id || slot->window_label != window_label) {
      co_return std::unexpected(CommandError::named("cancelled", "Voice session has ended"));
    }
    // Test and claim are one atomic step, so of two simultaneous calls one gets through. The
    // refused one returns before SlotRelease exists and leaves the running session's slot alone.
    if (slot->running.exchange(true)) {
      co_return std::unexpected(CommandError::named("voice_busy", "Voice input is already running"));
    }
    session = slot;
  }
  // From here each way out empties the slot. The shared pointer taken above keeps the session
  // itself alive after that.
  SlotRelease release{state};
  if (auto checked = check_voice_session(*session); !checked) co_return std::unexpected(checked.error());
  // The runtime and the sample rate are checked before the install, so a run that cannot work does
  // not download anything first.
  auto runtime = locate_speech_runtime(services.resource_dir);
  if (!runtime) co_return std::unexpected(run_refusal(runtime.error()));
  auto capture = transcription::CaptureBuffer::create(sample_rate, 1);
  if (!capture) co_return std::unexpected(voice_command_error(capture.error()));

  const std::vector<assets::Asset> speech_assets = {model::transcription_asset(), model::voice_activity_asset()};
  auto installed = services.install(speech_assets, session->cancel, std::make_shared<const std::string>(session->id),
                                    [session] { return session->download_discarded.load(std::memory_order_acquire); });
  // Checked before the install's own error, so a download that failed because the session was
  // ended is reported as the ending and not as an asset error.
  if (auto checked = check_voice_session(*session); !checked) co_return std::unexpected(checked.error());
  if (!installed) co_return std::unexpected(CommandError::named(assets::asset_error_code(installed.error()), installed.error().text()));
  (void)services.emit(VoiceEvent{VoiceProgressEvent{session->id, 100, kPreparingMicrophone}});

  // Waits for whoever is using the language model, and keeps the permit until this function ends.
  // Dropping the model below relies on holding it.
  const auto permit = co_await llm.permit.acquire_async();
  if (auto checked = check_voice_session(*session); !checked) co_return std::unexpected(checked.error());
  bool released = false;
  // Without a reading the run goes on. The floor is tested after the model has been dropped, so
  // its memory counts as available; a run without pressure skips that test.
  if (const auto memory = read_memory_status(); memory && under_pressure(*memory)) {
    if (auto dropped = llm::set_llm_model_and_context(llm, nullptr, nullptr); !dropped) co_return std::unexpected(dropped.error());
    released = true;
    if (const auto after = read_memory_status(); after && after->available_bytes < kVoiceMemoryFloor) {
      co_return std::unexpected(run_refusal("Not enough memory for voice input. Close other apps and try again."));
    }
  }
  auto local = services.local_data_dir();
  if (!local) co_return std::unexpected(run_refusal(local.error()));

  BlockingInputs inputs{.session = SessionInputs{session, *capture, nullptr, &services.emit, &llm, released},
                        .runtime_library = *runtime,
                        .graph_folder = *local / "voice-graphs",
                        .recognizer_dir = assets::asset_dir(*downloads.store, model::transcription_asset().key),
                        .voice_activity_model = model::voice_activity_model_path(*downloads.store)};
  auto done = shell::Runtime::global().run_blocking([inputs = std::move(inputs)]() mutable {
    set_thread_name("voice-session");
    return run_voice_blocking_task(std::move(inputs));
  });
  if (!done) co_return std::unexpected(run_refusal("Voice input failed: " + done.error().message));
  // The inner result passes through unchanged, so a refusal from the session keeps its own code.
  // The branch above covers a failure of the task itself.
  co_return std::move(*done);
}

}  // namespace voice_run_steps

shell::Task<std::expected<VoiceRunResult, CommandError>> voice_run(State& state, llm::State& llm,
                                                                   model::State& downloads, VoiceRunServices services,
                                                                   std::string window_label, std::string id,
                                                                   std::uint32_t sample_rate) {
  // By the time this answers, run_dictation's locals are gone, so the slot is already empty when
  // the outcome is logged.
  auto done = co_await voice_run_steps::run_dictation(state, llm, downloads, std::move(services), std::move(window_label),
                                                      std::move(id), sample_rate);
  // How the dictation ended, never what was said; a refusal before the session ran (the speech
  // model's download, the runtime, memory) as well as one after it.
  if (done) {
    log::write_backend_log("Voice", "voice run ended characters=" + std::to_string(done->text.size()) +
                                        " incomplete=" + (done->incomplete ? "true" : "false") +
                                        " warning=" + (done->warning ? "true" : "false"));
  } else {
    log::write_backend_log("Voice", "voice run failed code=" + done.error().name.value_or("none") +
                                        " error=" + done.error().message);
  }
  co_return done;
}

}  // namespace avno::desktop::voice
