// The managed voice state and the one dictation session of the process: its record, and the
// session operations that the commands, the shell's hooks, `voice_run` and the event sink call.
// Start here for the voice commands; the event sink is in voice_event_sink.h.
//
// Thread contract: `State` and `DictationSession` have their own synchronisation. Lock order:
// the slot before any session lock; the state lock before the capture lock; the feed lock
// before the capture lock; the failure lock alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assistant/transcription/capture_buffer.h"
#include "assistant/voice/voice_error.h"
#include "desktop/records/command_error.h"
#include "libs/assets/cancel_token.h"
#include "libs/sync/poison_mutex.h"
#include "shell/app.h"

namespace avno::desktop::voice {

using avno::voice::VoiceError;
using avno::voice::VoiceErrorKind;

// Stored by index; the names appear in events.
enum class VoicePhase : std::uint8_t { preparing, listening, countdown, finishing, ready, closed };
std::string_view phase_name(VoicePhase phase);

// One byte; 2 is unused.
enum class StopReason : std::uint8_t { stopped = 0, finished = 1, failed = 3, duration_limit = 4, no_speech = 5, discarded = 6 };

// Sample marks are at 16 kHz.
struct CapturePhaseState {
  std::optional<std::uint64_t> last_speech_end;  // present once speech was seen
  std::uint64_t accepted_end = 0;
  std::uint64_t recognised_coverage = 0;
  bool awaiting_first_words = true;
  bool started = false;
  bool incomplete = false;
  VoicePhase phase = VoicePhase::preparing;
  std::optional<StopReason> stop_reason;
  std::string transcript;  // committed words
  std::string hypothesis;  // uncommitted words
  std::uint64_t last_committed_end = 0;
};

struct DictationSession {
  std::string id;  // version-4 UUID, lowercase hyphenated
  std::string window_label;
  assets::CancelToken cancel;

  std::mutex state_mutex;
  CapturePhaseState state;  // guarded by state_mutex

  std::mutex capture_mutex;
  transcription::SharedCapture capture;  // guarded by capture_mutex; installed by voice_run

  std::mutex failure_mutex;
  std::optional<std::string> failure;  // guarded by failure_mutex

  std::mutex feed_mutex;
  std::uint64_t expected_sequence = 0;  // guarded by feed_mutex

  std::atomic<float> level{0};        // peak of the last accepted chunk, 0 to 1
  std::atomic<bool> running{false};   // set once by voice_run
  std::atomic<bool> accepting{false}; // true while audio is taken
  // Set when the person discarded the session: what its speech-model download wrote goes too.
  // Every other end (a reload, the window closing, the exit, a failure) keeps it for the next press.
  std::atomic<bool> download_discarded{false};
};

using SharedSession = std::shared_ptr<DictationSession>;

// The slot: at most one session in the whole process. A poisoned lock is used unchanged.
// A window's composer text, kept while its page is loaded again in a new web process; only in
// memory.
struct KeptDraft {
  std::string destination;
  std::string text;
};

struct State {
  sync::PoisonMutex<SharedSession> session;
  sync::PoisonMutex<std::map<std::string, KeptDraft>> kept_drafts;  // by window label
};

// The command error of a voice error: code "voice" with its text.
CommandError voice_command_error(const VoiceError& error);

// Creates the session for `window_label` and answers its id; "voice_busy" while one exists.
std::expected<std::string, CommandError> voice_create(State& state, const std::string& window_label);

// The slot's session when both its id and window label match, else null.
SharedSession find_voice_session(State& state, std::string_view window_label, std::string_view id);

// Ok while not cancelled; else "cancelled" "Voice input cancelled", or "voice" with the stored
// failure text.
std::expected<void, CommandError> check_voice_session(DictationSession& session);

void stop_voice_session(DictationSession& session, bool discard);
void fail_voice_session(DictationSession& session, std::string message);

// Takes one PCM16 chunk with its sequence number; true when it was queued.
std::expected<bool, CommandError> feed_voice_audio(DictationSession& session, std::uint64_t sequence,
                                                    std::span<const std::uint8_t> bytes);

// Empties the slot and stops the session it held with discard.
void clear_voice_slot(State& state);

// Stops the session of `window_label` (any when absent) with discard and, unless it is
// running, empties the slot.
void discard_window_voice_session(State& state, const std::optional<std::string>& window_label);

// True when the slot's session belongs to the window and is not cancelled.
bool window_voice_session_active(State& state, const std::string& window_label);

// The same two for the shell's hooks and exit clean-up, on the registered state.
void discard_window_voice_session(shell::App& app, const std::optional<std::string>& window_label);
bool window_voice_session_active(shell::App& app, const std::string& window_label);

}  // namespace avno::desktop::voice
