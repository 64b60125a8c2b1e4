/*
 * Holds the single dictation session in a locked slot and carries it from creation to its end.
 * Lookups hand out a shared pointer, so callers go on using the session after the slot lock is
 * released. Audio passes through the feed operation into the capture buffer. A stop or failure
 * first turns new audio away, then records phase and reason, then tells the capture to finish or
 * cancel.
 */
#include "desktop/commands/voice/voice_session.h"

#include <algorithm>
#include <cstdlib>

#include "libs/random/random.h"

namespace avno::desktop::voice {

std::string_view phase_name(VoicePhase phase) {
  switch (phase) {
    case VoicePhase::preparing: return "preparing";
    case VoicePhase::listening: return "listening";
    case VoicePhase::countdown: return "countdown";
    case VoicePhase::finishing: return "finishing";
    case VoicePhase::ready: return "ready";
    case VoicePhase::closed: return "closed";
  }
  return "closed";
}

CommandError voice_command_error(const VoiceError& error) { return CommandError::named("voice", error.message()); }

std::expected<std::string, CommandError> voice_create(State& state, const std::string& window_label) {
  auto guard = state.session.lock_ignoring_poison();
  auto& slot = *guard;
  // The test and the fill share one hold of the slot lock, so two calls at once cannot both
  // create. A cancelled session still in the slot counts as busy too.
  if (slot) return std::unexpected(CommandError::named("voice_busy", "Voice input is still finishing"));
  slot = std::make_shared<DictationSession>();
  slot->id = random::uuid_v4().to_string();
  slot->window_label = window_label;
  return slot->id;
}

SharedSession find_voice_session(State& state, std::string_view window_label, std::string_view id) {
  auto guard = state.session.lock_ignoring_poison();
  const auto& slot = *guard;
  if (slot && slot->id == id && slot->window_label == window_label) return slot;
  return nullptr;
}

// A stored failure text alone does not end the session: the answer stays ok until the token is
// cancelled.
std::expected<void, CommandError> check_voice_session(DictationSession& session) {
  if (!session.cancel.is_cancel_requested()) return {};
  std::lock_guard lock(session.failure_mutex);
  if (!session.failure) return std::unexpected(CommandError::named("cancelled", "Voice input cancelled"));
  return std::unexpected(CommandError::named("voice", *session.failure));
}

void stop_voice_session(DictationSession& session, bool discard) {
  session.accepting.store(false, std::memory_order_release);
  if (discard) session.cancel.request_cancel();
  std::lock_guard state_lock(session.state_mutex);
  auto& state = session.state;
  if (state.phase != VoicePhase::closed) {
    if (discard) {
      state.phase = VoicePhase::closed;
      state.stop_reason = StopReason::discarded;
    } else if (state.started && !state.stop_reason) {
      // Only the first plain stop of a started session counts; a reason already set, such as
      // failed, stays. A discard replaces it.
      state.stop_reason = StopReason::stopped;
      state.phase = VoicePhase::finishing;
    }
  }
  std::lock_guard capture_lock(session.capture_mutex);
  if (session.capture) {
    if (discard) {
      session.capture->request_cancel();
    } else {
      session.capture->request_finish();
    }
  }
}

void fail_voice_session(DictationSession& session, std::string message) {
  {
    // Stored before the cancel below, so a check that sees that cancel finds this text. The inner
    // scope frees this lock before the state lock is taken.
    std::lock_guard lock(session.failure_mutex);
    session.failure = std::move(message);
  }
  session.accepting.store(false, std::memory_order_release);
  std::lock_guard state_lock(session.state_mutex);
  auto& state = session.state;
  if (state.phase != VoicePhase::closed && state.started) {
    state.phase = VoicePhase::finishing;
    state.stop_reason = StopReason::failed;
  }
  std::lock_guard capture_lock(session.capture_mutex);
  if (session.capture) {
    session.capture->request_finish();
  } else {
    // There is no capture to finish, so the cancel is what makes check_voice_session report the
    // failure.
    session.cancel.request_cancel();
  }
}

std::expected<bool, CommandError> feed_voice_audio(DictationSession& session, std::uint64_t sequence,
                                                    std::span<const std::uint8_t> bytes) {
  if (!session.accepting.load(std::memory_order_acquire) || session.cancel.is_cancel_requested()) return false;
  if (bytes.empty() || bytes.size() > 9600 || bytes.size() % 2 != 0) {
    return std::unexpected(CommandError::named("voice", "Invalid microphone audio chunk"));
  }
  // Held until the count moves on, so two calls with the same sequence cannot both be queued.
  std::lock_guard feed_lock(session.feed_mutex);
  if (sequence != session.expected_sequence) {
    return std::unexpected(CommandError::named("voice", "Microphone audio arrived out of order"));
  }
  std::lock_guard capture_lock(session.capture_mutex);
  if (!session.capture) return false;
  auto pushed = session.capture->push(bytes);
  if (!pushed) return std::unexpected(voice_command_error(pushed.error()));
  if (*pushed) return false;  // the finish was requested: ignored
  // Refused and ignored chunks have returned above, so their number is still the expected one.
  ++session.expected_sequence;
  int peak = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto sample = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
    // Widened to int first: the lowest sample, -32768, has magnitude 32768, which 16 bits cannot
    // hold, and gives a level of exactly 1.
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  session.level.store(static_cast<float>(peak) / 32768.0f, std::memory_order_release);
  return true;
}

void clear_voice_slot(State& state) {
  SharedSession session;
  {
    auto guard = state.session.lock_ignoring_poison();
    session = std::move(*guard);
    guard->reset();
  }
  // The slot lock is already released; the local pointer keeps the session alive through the stop.
  if (session) stop_voice_session(*session, true);
}

void discard_window_voice_session(State& state, const std::optional<std::string>& window_label) {
  auto guard = state.session.lock_ignoring_poison();
  auto& slot = *guard;
  if (!slot || (window_label && slot->window_label != *window_label)) return;
  stop_voice_session(*slot, true);
  // A running session stays in the slot, cancelled, so voice_create answers busy until the slot is
  // cleared.
  if (!slot->running.load(std::memory_order_acquire)) slot.reset();
}

bool window_voice_session_active(State& state, const std::string& window_label) {
  auto guard = state.session.lock_ignoring_poison();
  const auto& slot = *guard;
  return slot && slot->window_label == window_label && !slot->cancel.is_cancel_requested();
}

void discard_window_voice_session(shell::App& app, const std::optional<std::string>& window_label) {
  discard_window_voice_session(*app.states().state<State>(), window_label);
}

bool window_voice_session_active(shell::App& app, const std::string& window_label) {
  return window_voice_session_active(*app.states().state<State>(), window_label);
}

}  // namespace avno::desktop::voice
