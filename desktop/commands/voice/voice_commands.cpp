/*
 * Carries out the page's voice requests on the shared state: audio chunks, stop, capture failure,
 * a draft kept across a page restart, and insertion of the dictated text. Requests about a session
 * name it by window and id, and one that matches no session changes nothing. Drafts and the
 * session slot are each reached under their own lock. Insertion uses no shared state and works
 * only from its arguments.
 */
#include "desktop/commands/voice/voice_commands.h"

#include <charconv>

#include "assistant/voice/composer.h"

namespace avno::desktop::voice {
namespace {

CommandError refusal(std::string text) { return CommandError::named("voice", std::move(text)); }

// An unsigned decimal with an optional leading "+"; nothing else.
std::optional<std::uint64_t> parse_sequence(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // The whole text must be consumed and fit 64 bits: "+12" gives 12, while "12a", "++1", "-1" and
  // an overflowing number give none.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_blank(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

}  // namespace

std::expected<bool, CommandError> voice_feed(State& state, const std::string& window_label,
                                             const shell::Headers& headers, const shell::Payload& body) {
  const auto id = headers.text("x-voice-session");
  if (!id) return std::unexpected(refusal("Missing voice session"));
  // An unknown session answers false, not an error, and does so before the sequence and body are
  // looked at. A chunk that arrives after its session has gone is thus no failure.
  const auto session = find_voice_session(state, window_label, *id);
  if (!session) return false;
  const auto sequence_text = headers.text("x-voice-sequence");
  const auto sequence = sequence_text ? parse_sequence(*sequence_text) : std::nullopt;
  if (!sequence) return std::unexpected(refusal("Missing audio sequence"));
  const auto* raw = std::get_if<shell::RawBody>(&body);
  if (raw == nullptr) return std::unexpected(refusal("Expected PCM audio bytes"));
  return feed_voice_audio(*session, *sequence, raw->bytes);
}

// Each window label holds one draft; a newer one replaces it.
void keep_window_draft(State& state, const std::string& window_label, std::string destination, std::string text) {
  auto kept = state.kept_drafts.lock_ignoring_poison();
  (*kept)[window_label] = KeptDraft{std::move(destination), std::move(text)};
}

std::optional<std::string> take_window_draft(State& state, const std::string& window_label,
                                             const std::string& destination) {
  auto kept = state.kept_drafts.lock_ignoring_poison();
  const auto it = kept->find(window_label);
  // A draft for another destination stays stored. A matching one is erased as it is handed over,
  // so it is given out once.
  if (it == kept->end() || it->second.destination != destination) return std::nullopt;
  std::string text = std::move(it->second.text);
  kept->erase(it);
  return text;
}

std::expected<void, CommandError> restart_window_page(State& state, shell::Window& window, std::string destination,
                                                      std::string text) {
  // Copied first, because `destination` is moved away on the next line and the failure path still
  // needs it.
  const std::string kept_for = destination;
  // Stored before the restart, so that the new page can find it however soon it asks. If the
  // restart fails, the draft is taken back out.
  keep_window_draft(state, window.label(), std::move(destination), std::move(text));
  if (auto restarted = window.restart_page(); !restarted) {
    (void)take_window_draft(state, window.label(), kept_for);
    return std::unexpected(CommandError::named("voice", restarted.error()));
  }
  return {};
}

void voice_stop(State& state, const std::string& window_label, const std::string& id, bool discard,
                bool remove_download) {
  auto guard = state.session.lock_ignoring_poison();
  auto& slot = *guard;
  // A stop for an older session or another window must not end the current one. The lock is held
  // to the end, so the slot cannot change after this check.
  if (!slot || slot->id != id || slot->window_label != window_label) return;
  // Before the cancel, so that the download sees it when it ends.
  if (discard && remove_download) slot->download_discarded.store(true, std::memory_order_release);
  stop_voice_session(*slot, discard);
  // A discarded session that is still running keeps its slot; it is emptied here only once
  // `running` is false.
  if (discard && !slot->running.load(std::memory_order_acquire)) slot.reset();
}

// Counts UTF-8 characters, not bytes, and takes continuation bytes (10xxxxxx) along with their
// lead byte, so no character is cut in half. With "é1" and a count of 1 the result is the two
// bytes of "é".
std::string first_scalars(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

void voice_capture_failed(State& state, const std::string& window_label, const std::string& id,
                          const std::string& message) {
  if (const auto session = find_voice_session(state, window_label, id)) {
    // The message comes from the caller at any length, so it is cut to 512 characters, at most
    // 2048 bytes of valid UTF-8.
    fail_voice_session(*session, first_scalars(message, 512));
  }
}

std::expected<VoiceInsertResult, CommandError> voice_insert(const Insertion& anchor, const std::string& destination,
                                                            std::uint64_t revision, const std::string& text,
                                                            const std::string& voice_text, bool composing) {
  using avno::voice::VoiceError;
  using avno::voice::VoiceErrorKind;
  // The destination is checked first: offsets taken in one field mean nothing in another.
  if (destination != anchor.destination) return std::unexpected(voice_command_error(VoiceError::of(VoiceErrorKind::text_changed)));
  if (composing) return std::unexpected(voice_command_error(VoiceError::of(VoiceErrorKind::composing)));
  if (is_blank(voice_text)) return std::unexpected(voice_command_error(VoiceError::of(VoiceErrorKind::invalid_state)));
  std::uint32_t start = anchor.start_utf16;
  std::uint32_t end = anchor.end_utf16;
  // The anchor's offsets hold only for the revision they were taken at. On a mismatch both become
  // the UTF-16 length, an empty range that replaces nothing: "héllo" gives 5, though it has 6
  // bytes.
  if (anchor.revision != revision) {
    // The field changed meanwhile: the dictation goes at its end.
    start = end = static_cast<std::uint32_t>(avno::voice::utf16_length(text));
  }
  auto composed = avno::voice::compose_insertion(text, start, end, voice_text);
  if (!composed) return std::unexpected(voice_command_error(composed.error()));
  return VoiceInsertResult{std::move(composed->text), composed->caret_utf16};
}

}  // namespace avno::desktop::voice
