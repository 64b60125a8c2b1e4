// The managed voice state: at most one voice session in the whole application, owned by the
// window that created it. Own synchronisation (one poisonable mutex; a poisoned one is used all
// the same, since clean-up must go on).
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "desktop/records/command_error.h"
#include "libs/sync/poison_mutex.h"
#include "shell/app.h"

namespace avno::desktop::voice {

struct VoiceSession {
  std::string id;
  std::string window_label;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> run_started{false};

  // Stops the session: its phase becomes closed and its pending work is told to stop.
  void cancel() { cancelled.store(true, std::memory_order_release); }
};

struct State {
  sync::PoisonMutex<std::shared_ptr<VoiceSession>> session;
};

// Creates the application's one voice session for `window_label` and answers its id; refused
// ("voice_busy") while a session exists.
std::expected<std::string, CommandError> voice_create(State& state, const std::string& window_label);

// Cancels the current session when it belongs to `window_label` (any window when absent) and,
// when its run has not started, empties the slot; a started run ends on the cancellation.
void discard_window_voice_session(shell::App& app, const std::optional<std::string>& window_label);

// True exactly when the window has a session that is not cancelled.
bool window_voice_session_active(shell::App& app, const std::string& window_label);

}  // namespace avno::desktop::voice
