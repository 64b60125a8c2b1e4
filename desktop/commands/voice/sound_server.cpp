#include "desktop/commands/voice/sound_server.h"

#include <cstdlib>
#include <string_view>

namespace avno::desktop::voice {

std::optional<std::filesystem::path> sound_server_socket(const char* pulse_server, const char* runtime_dir) {
  if (pulse_server != nullptr && *pulse_server != '\0') {
    const std::string_view server(pulse_server);
    if (server.starts_with("unix:")) return std::filesystem::path(server.substr(5));
    if (server.starts_with("/")) return std::filesystem::path(server);
    return std::nullopt;
  }
  if (runtime_dir == nullptr || *runtime_dir == '\0') return std::nullopt;
  return std::filesystem::path(runtime_dir) / "pulse" / "native";
}

bool sound_server_present() {
  const char* pulse_server = std::getenv("PULSE_SERVER");
  const auto socket = sound_server_socket(pulse_server, std::getenv("XDG_RUNTIME_DIR"));
  if (!socket) return pulse_server != nullptr && *pulse_server != '\0';
  std::error_code error;
  return std::filesystem::is_socket(std::filesystem::status(*socket, error));
}

}  // namespace avno::desktop::voice
