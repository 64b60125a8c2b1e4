// Whether the desktop's sound server can be reached, for a page whose web view lists no
// microphone: the web view reads its devices once, when its web process starts, and a server that
// comes up later (late at login, or after a restart) stays unseen until the page runs in a new one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avno::desktop::voice {

// One address a client of this session would try, in the order it tries them: a local socket,
// or a server elsewhere (TCP), which cannot be checked without connecting.
struct SoundServerAddress {
  std::optional<std::filesystem::path> socket;  // none: not a local socket
  bool operator==(const SoundServerAddress&) const = default;
};

// The addresses PulseAudio clients use. PULSE_SERVER, when set, is a list of addresses separated
// by white space; an address may begin with "{name}", and is then meant only for the machine whose
// host name or D-Bus machine id is `name` (`local_names`); "unix:PATH" and "/PATH" are local
// sockets, anything else is a server elsewhere. Without PULSE_SERVER: $XDG_RUNTIME_DIR/pulse/native,
// or nothing. (PipeWire serves its PulseAudio clients on the same socket.)
std::vector<SoundServerAddress> sound_server_addresses(const char* pulse_server, const char* runtime_dir,
                                                       const std::vector<std::string>& local_names);

// True when one of those addresses may answer: a local socket whose server takes a connection,
// or a server elsewhere.
bool sound_server_present();

}  // namespace avno::desktop::voice
