/*
 * Creates, cancels and queries the voice session in State's slot, each under the slot's lock.
 * Discarding a session whose run has started leaves it in the slot, so voice_create keeps
 * answering voice_busy while window_voice_session_active already answers false.
 */
#include "desktop/commands/voice/voice_state.h"

#include "libs/random/random.h"

namespace avno::desktop::voice {

std::expected<std::string, CommandError> voice_create(State& state, const std::string& window_label) {
  auto guard = state.session.lock_ignoring_poison();
  auto& session = *guard;
  if (session) return std::unexpected(CommandError{"Voice input is still finishing", "voice_busy"});
  session = std::make_shared<VoiceSession>();
  session->id = random::uuid_v4().to_string();
  session->window_label = window_label;
  return session->id;
}

void discard_window_voice_session(shell::App& app, const std::optional<std::string>& window_label) {
  auto state = app.states().state<State>();
  auto guard = state->session.lock_ignoring_poison();
  auto& session = *guard;
  if (!session || (window_label && session->window_label != *window_label)) return;
  session->cancel();
  // The flag is set before the slot is emptied, so a holder of another shared pointer to the
  // session still sees the cancellation.
  if (!session->run_started.load(std::memory_order_acquire)) session.reset();
}

bool window_voice_session_active(shell::App& app, const std::string& window_label) {
  auto state = app.states().state<State>();
  auto guard = state->session.lock_ignoring_poison();
  const auto& session = *guard;
  return session && session->window_label == window_label &&
         !session->cancelled.load(std::memory_order_acquire);
}

}  // namespace avno::desktop::voice
