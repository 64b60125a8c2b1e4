#include "desktop/commands/voice/sound_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace avno::desktop::voice {
namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

// This machine's names an address's "{...}" may give: its host name and its D-Bus machine id.
std::vector<std::string> local_machine_names() {
  std::vector<std::string> names;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') names.emplace_back(host);
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id;
    std::ifstream(file) >> id;
    if (!id.empty()) {
      names.push_back(id);
      break;
    }
  }
  return names;
}

// A server that ended without removing its socket (it crashed, or was killed) leaves the file:
// only a connection tells that it listens. The connection is closed at once, unused.
bool socket_listens(const std::filesystem::path& path) {
  sockaddr_un address{};
  if (path.native().size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  path.native().copy(address.sun_path, path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // A server too busy to take the connection now is still there.
  const bool busy = !connected && errno == EAGAIN;
  ::close(fd);
  return connected || busy;
}

}  // namespace

std::vector<SoundServerAddress> sound_server_addresses(const char* pulse_server, const char* runtime_dir,
                                                       const std::vector<std::string>& local_names) {
  std::vector<SoundServerAddress> out;
  const std::string_view list = pulse_server != nullptr ? pulse_server : "";
  if (list.find_first_not_of(kSpace) == std::string_view::npos) {
    if (runtime_dir != nullptr && *runtime_dir != '\0')
      out.push_back({std::filesystem::path(runtime_dir) / "pulse" / "native"});
    return out;
  }
  for (std::size_t at = list.find_first_not_of(kSpace); at != std::string_view::npos;
       at = list.find_first_not_of(kSpace, at)) {
    const std::size_t end = std::min(list.find_first_of(kSpace, at), list.size());
    std::string_view address = list.substr(at, end - at);
    at = end;
    if (address.starts_with('{')) {
      const std::size_t close = address.find('}');
      if (close == std::string_view::npos) continue;
      if (std::ranges::find(local_names, address.substr(1, close - 1)) == local_names.end()) continue;
      address.remove_prefix(close + 1);
    }
    if (address.starts_with("unix:")) address.remove_prefix(5);
    else if (!address.starts_with('/')) {
      out.push_back({std::nullopt});
      continue;
    }
    out.push_back({std::filesystem::path(address)});
  }
  return out;
}

bool sound_server_present() {
  const auto addresses =
      sound_server_addresses(std::getenv("PULSE_SERVER"), std::getenv("XDG_RUNTIME_DIR"), local_machine_names());
  return std::ranges::any_of(addresses, [](const SoundServerAddress& address) {
    return !address.socket || socket_listens(*address.socket);
  });
}

}  // namespace avno::desktop::voice
