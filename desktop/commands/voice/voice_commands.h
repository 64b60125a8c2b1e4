// The synchronous voice commands other than `voice_create` (in voice_session.h). Each runs on
// the shell's main thread, does a bounded amount of work under short locks and never waits for
// the session thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "desktop/commands/voice/voice_session.h"
#include "desktop/records/voice_records.h"
#include "shell/invocation.h"
#include "shell/window.h"

namespace avno::desktop::voice {

// One microphone chunk: the raw body with headers "x-voice-session" and "x-voice-sequence".
// False when no session of the window has that id or it takes no audio now.
std::expected<bool, CommandError> voice_feed(State& state, const std::string& window_label,
                                             const shell::Headers& headers, const shell::Payload& body);

// Finishes (or discards) the window's session with this id; null in every case. A discard with
// `remove_download` (the person's Discard) also removes what the session's download wrote.
void voice_stop(State& state, const std::string& window_label, const std::string& id, bool discard,
                bool remove_download = false);

// Records the page's capture failure (first 512 characters); null in every case.
void voice_capture_failed(State& state, const std::string& window_label, const std::string& id,
                          const std::string& message);

// Puts dictated text into the field at its anchor (appended at the end when the field changed
// since); refusals are code "voice".
std::expected<VoiceInsertResult, CommandError> voice_insert(const Insertion& anchor, const std::string& destination,
                                                            std::uint64_t revision, const std::string& text,
                                                            const std::string& voice_text, bool composing);

// Keeps the window's composer text for `destination` (replacing what was kept), for the page that
// is loaded next in the window.
void keep_window_draft(State& state, const std::string& window_label, std::string destination, std::string text);

// The text kept for the window when it was kept for `destination` (then no longer kept), else none.
std::optional<std::string> take_window_draft(State& state, const std::string& window_label,
                                             const std::string& destination);

// Keeps the composer text as keep_window_draft does and loads the window's page again in a new
// web process; when the window cannot do that, the text is not kept (the page still holds it, and a
// later page of the window must not get it back), and the refusal is code "voice".
std::expected<void, CommandError> restart_window_page(State& state, shell::Window& window, std::string destination,
                                                      std::string text);

// The first `count` Unicode scalar values of a UTF-8 text.
std::string first_scalars(const std::string& text, std::size_t count);

}  // namespace avno::desktop::voice
