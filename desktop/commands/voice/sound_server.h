// Whether the desktop's sound server can be reached, for a page whose web view lists no
// microphone: the web view reads its devices once, when its web process starts, and a server that
// comes up later (late at login, or after a restart) stays unseen until the page runs in a new one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace avno::desktop::voice {

// The PulseAudio native socket that clients of this session use: the "unix:" path of
// PULSE_SERVER when it names one, else $XDG_RUNTIME_DIR/pulse/native; none without either.
// (PipeWire serves its PulseAudio clients on the same socket.)
std::optional<std::filesystem::path> sound_server_socket(const char* pulse_server, const char* runtime_dir);

// True when that socket exists as a socket, or when PULSE_SERVER names a server that is not a
// local socket (which cannot be checked without connecting).
bool sound_server_present();

}  // namespace avno::desktop::voice
